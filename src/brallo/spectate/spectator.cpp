// The spectator's socket: non-blocking, every wait bounded by poll().
#include "brallo/spectate/spectator.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "brallo/streams/connect.h"

namespace brallo::spectate {

namespace {

std::string errorText() {
    return std::strerror(errno);
}

// Clamps to 0 through 2^30 ms so the value fits poll's int timeout and a negative wait never
// reaches poll (which would wait forever); for example, -5 ms becomes 0, a check that does not
// wait.
int waitMs(std::chrono::milliseconds wait) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
}

// Connects `fd` (non-blocking) within `limit`; an error text otherwise.
std::string connectWithin(int fd, const addrinfo& a, std::chrono::milliseconds limit) {
    // A connect that completes at once returns 0; EINPROGRESS means the handshake goes on, and the
    // socket becoming writable marks its end.
    if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return "";
    if (errno != EINPROGRESS) return errorText();
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, waitMs(limit));
    } while (rc < 0 && errno == EINTR);
    // The reason is given in whole seconds: a limit of 10000 ms reads "10 s", and anything under
    // 1000 ms reads "0 s".
    if (rc == 0) return "no answer within " + std::to_string(limit.count() / 1000) + " s";
    if (rc < 0) return errorText();
    int error = 0;
    socklen_t size = sizeof error;
    // Being writable only says the attempt ended; SO_ERROR holds whether it succeeded.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errorText();
    return error == 0 ? "" : std::strerror(error);
}

}  // namespace

Spectator::Spectator(const std::string& host, std::uint16_t port, SpectateLimits limits)
    : limits_(limits), list_(limits.list), reader_(limits.record) {
    // connectTcp calls this once per resolved address; a failed try closes its own socket and
    // leaves its reason in lastError, so only the last address's reason reaches the error text.
    auto connectOne = [this](const addrinfo& a, std::string& lastError) {
        const int fd =
            ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
        if (fd < 0) {
            lastError = errorText();
            return -1;
        }
        // The silence limit bounds each address's handshake separately.
        lastError = connectWithin(fd, a, limits_.silence);
        if (!lastError.empty()) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    std::string error;
    fd_ = streams::connectTcp(host, port, "the spectator port ", connectOne, error);
    if (fd_ < 0) throw SpectateError(error);
    // The silence clock starts when the connection is made.
    lastBytes_ = std::chrono::steady_clock::now();
}

Spectator::~Spectator() {
    if (fd_ >= 0) ::close(fd_);
}

// Called only when a poll times out, so silence counts from the last bytes received or the watch
// line sent.
void Spectator::checkSilence() const {
    if (std::chrono::steady_clock::now() - lastBytes_ > limits_.silence)
        throw SpectateError("nothing arrived from the relay for " +
                            std::to_string(limits_.silence.count()) + " ms");
}

std::string Spectator::receive(std::chrono::milliseconds wait, std::size_t most, bool& closed) {
    closed = false;
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, waitMs(wait));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) throw SpectateError("Waiting for the relay failed: " + errorText());
    // A timeout with nothing read gives "", unless the relay has been silent past the limit, which
    // throws.
    if (rc == 0) {
        checkSilence();
        return "";
    }
    std::string bytes;
    char chunk[1 << 16];
    // Drains the socket in 64 KiB chunks, each capped by the room left under `most`; for example,
    // most 100000 reads 65536 and then 34464 bytes, stopping early on EAGAIN or a close.
    while (bytes.size() < most) {
        const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, most - bytes.size()), 0);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            closed = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A reset counts as a close, so the caller decides from the stream's state whether it came
        // too early.
        if (errno == ECONNRESET) {
            closed = true;
            break;
        }
        throw SpectateError("Reading from the relay failed: " + errorText());
    }
    // Only bytes actually read reset the silence clock.
    if (!bytes.empty()) lastBytes_ = std::chrono::steady_clock::now();
    return bytes;
}

const std::vector<MatchInfo>& Spectator::readList() {
    while (!list_.done()) {
        bool closed = false;
        // Each round waits up to the silence limit, and receive throws once the relay has been
        // silent past it.
        const std::string bytes = receive(limits_.silence, std::size_t{1} << 16, closed);
        const std::size_t taken = list_.feed(bytes);
        // feed returns how many bytes the list used; the rest is kept for after the watch line: of
        // 30 bytes with the list ending after 20, 10 go to early_.
        early_.append(bytes, taken);
        // A close before "matches K" makes finish() throw.
        if (closed && !list_.done()) list_.finish();
        if (closed) break;
    }
    return list_.matches();
}

void Spectator::watch(std::int64_t number) {
    const std::string line = "watch " + std::to_string(number) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // Only a timeout throws here; a ready socket or a poll error goes back to send, which
            // reports the error itself.
            if (::poll(&p, 1, waitMs(limits_.silence)) == 0)
                throw SpectateError("The relay does not take the watch line");
            continue;
        }
        throw SpectateError("Sending the watch line failed: " + errorText());
    }
    lastBytes_ = std::chrono::steady_clock::now();
    // exchange empties early_, so a later watch call does not feed these bytes again.
    const std::string early = std::exchange(early_, {});
    if (!early.empty()) feedStream(early);
}

void Spectator::feedStream(std::string_view bytes) {
    start_.feed(bytes, reader_);
}

bool Spectator::poll(std::chrono::milliseconds wait, std::size_t most) {
    // A finished stream is not read any further.
    if (reader_.finished()) return true;
    bool closed = false;
    const std::string bytes = receive(wait, most, closed);
    if (!bytes.empty()) feedStream(bytes);
    if (reader_.finished()) return true;
    // closed() always throws, either record::RecordError for a cut record or SpectateError.
    if (closed) {
        start_.closed(reader_);
    }
    return false;
}

}  // namespace brallo::spectate
