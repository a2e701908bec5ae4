// A spectator for tests: a loopback connection to a relay's spectator port that reads lines and
// the stream with bounded waits. Used by the spectator and hostile-client tests of the relay.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brallo::relay::test {

class SpectatorClient {
  public:
    /// `receiveBuffer` > 0 shrinks the socket's receive buffer (one that never reads); `from`
    /// is the loopback address to connect from (127.0.0.2: another host), or the system's.
    explicit SpectatorClient(std::uint16_t port, int receiveBuffer = 0,
                             const char* from = nullptr) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = inet_addr(from);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close(fd_);
                throw std::runtime_error(std::string("cannot bind to ") + from);
            }
        }
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            throw std::runtime_error("cannot connect to the spectator port");
        }
    }
    ~SpectatorClient() {
        if (fd_ >= 0) close(fd_);
    }
    SpectatorClient(const SpectatorClient&) = delete;
    SpectatorClient& operator=(const SpectatorClient&) = delete;

    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    /// Leaves with a reset instead of an orderly close.
    void reset() {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd_);
        fd_ = -1;
    }

    /// The next line without its LF; nothing when none came within `wait`.
    std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (true) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            if (!readSome(until)) return std::nullopt;
        }
    }
    /// The lines of the match list up to "matches K", which is included.
    std::string list() {
        std::string text;
        while (auto l = line()) {
            text += *l + "\n";
            if (l->rfind("matches ", 0) == 0 || l->rfind("refused", 0) == 0) break;
        }
        return text;
    }
    /// Everything until the relay closes the connection (or `wait` passes).
    std::string rest(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (readSome(until)) {
        }
        return std::exchange(buffer_, {});
    }
    /// What has come so far, waiting `wait` for more.
    std::string available(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (readSome(until)) {
        }
        return buffer_;
    }
    bool closedByRelay() const { return eof_; }
    /// Ends the sending direction only (as `nc -N` does after its input).
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    /// Reads at most `bytes` (waiting up to `wait` for the first), for a reader that is slow
    /// on purpose; returns the bytes read, 0 at the end or when none came.
    std::size_t readUpTo(std::size_t bytes, std::chrono::milliseconds wait) {
        if (eof_ || fd_ < 0) return 0;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
        std::string chunk(bytes, '\0');
        ssize_t n = recv(fd_, chunk.data(), bytes, 0);
        if (n <= 0) {
            eof_ = true;
            return 0;
        }
        buffer_.append(chunk, 0, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    /// Forgets what was read so far (a long stream need not be kept).
    void discard() { buffer_.clear(); }

  private:
    bool readSome(std::chrono::steady_clock::time_point until) {
        if (eof_ || fd_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    std::string buffer_;
};

/// The spectator port a relay's log names ("spectators on HOST:PORT ..."); 0 when none.
inline std::uint16_t spectatorPortIn(const std::string& log) {
    std::smatch m;
    static const std::regex line("spectators on [^ ]*:([0-9]+) ");
    if (!std::regex_search(log, m, line)) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

/// The spectator port of a relay process, once its log has named it (bounded wait).
template <typename RelayProcess>
std::uint16_t spectatorPortOf(const RelayProcess& relay) {
    if (!relay.waitForLines("spectators on", 1)) return 0;
    return spectatorPortIn(relay.log());
}

}  // namespace brallo::relay::test
