/*
 * Opens a TCP connection to a port on loopback, blocking or not and optionally bound to a chosen
 * source address, with receive and send timeouts taken from `limit`. `httpGet` sends one HTTP/1.1
 * request on it and reads until the server closes or a wait times out. It then splits the text
 * into status code, head and body.
 */
#include "http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace brallo::support {

// The port stays zero, so the system picks one. `inet_pton` returns 1 only for a valid dotted
// address.
bool bindFrom(int fd, const char* from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1) return false;
    return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

RawConnection::RawConnection(std::uint16_t port, bool wait, const char* from,
                             std::chrono::milliseconds limit) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    // If the bind fails, the constructor returns early: no timeouts are set and `connected_` stays
    // false, but the descriptor stays open until the destructor closes it.
    if (from && !bindFrom(fd_, from)) return;
    // The limit is split into seconds and microseconds; for example, 2500 ms becomes 2 s and
    // 500000 µs.
    timeval bound{static_cast<time_t>(limit.count() / 1000),
                  static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a non-blocking socket, connect usually fails with EINPROGRESS, so `connected_` stays
    // false even though the connection is under way.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() {
    close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial send
// counts as failure.
bool RawConnection::write(std::string_view bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string RawConnection::readAll() {
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // The loop ends on the server's orderly close (0), on an error, or when the receive
        // timeout runs out (-1).
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

HttpReply httpGet(std::uint16_t port, const std::string& path, const std::string& method,
                  std::chrono::milliseconds limit) {
    RawConnection raw(port, true, nullptr, limit);
    raw.write(method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string text = raw.readAll();
    HttpReply reply;
    std::smatch m;
    // `code` stays 0 unless the text begins with a status line.
    if (std::regex_search(text, m, std::regex("^HTTP/1\\.1 ([0-9]{3}) ")))
        reply.code = std::stoi(m[1]);
    auto split = text.find("\r\n\r\n");
    // Without a blank line ending the head, both head and body stay empty.
    if (split != text.npos) {
        reply.head = text.substr(0, split);
        reply.body = text.substr(split + 4);
    }
    return reply;
}

}  // namespace brallo::support
