// Framed messages over a blocking socket, with Nagle's delay off: every message is a few bytes
// that the relay waits for before the next tick.
#include "tcp_channel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "brallo/streams/connect.h"

namespace brallo::bot {

namespace {

// A volatile sig_atomic_t is the type a signal handler may write. The flag is set and never
// cleared, so a stop stays requested for the rest of the run.
volatile std::sig_atomic_t stopFlag = 0;

void onStopSignal(int) {
    stopFlag = 1;
}

std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed connection must be an error, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopFlag != 0;
}

TcpChannel::TcpChannel(const std::string& host, uint16_t port) {
    // Tries one resolved address. A connect interrupted by a signal is retried unless a stop was
    // asked for. On failure it closes the socket, stores the error text in lastError and returns
    // -1.
    auto connectOne = [](const addrinfo& a, std::string& lastError) {
        int fd = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
        if (fd < 0) {
            lastError = errorText("socket");
            return -1;
        }
        int rc;
        do {
            rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
        } while (rc != 0 && errno == EINTR && !stopRequested());
        if (rc != 0) {
            lastError = errorText("connect");
            ::close(fd);
            return -1;
        }
        return fd;
    };
    std::string error;
    fd_ = streams::connectTcp(host, port, "", connectOne, error);
    if (fd_ < 0) throw ConnectionError(error);
    int one = 1;
    // Turns off Nagle's delay so small frames go out at once. The result of setsockopt is not
    // checked.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpChannel::~TcpChannel() {
    close();
}

// Setting fd_ to -1 makes a second close, such as the destructor after an explicit close, do
// nothing.
void TcpChannel::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Shuts down the sending side, then drains and drops incoming bytes until the peer closes, an
// error occurs, a stop is requested or timeoutMs passes. Each poll waits at most 1000 ms, so a
// stop is seen within a second.
void TcpChannel::closeInOrder(int64_t timeoutMs) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR)
            break;
        if (stopRequested()) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        // EAGAIN after a poll that timed out or was interrupted just means no data yet, so the
        // loop goes on to the deadline check.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
    close();
}

void TcpChannel::send(std::string_view text) {
    if (fd_ < 0) throw ConnectionError("Send on a closed connection");
    std::string bytes;
    frame::appendFrame(bytes, text);
    std::size_t done = 0;
    // send may write only part of the frame, so the loop keeps sending from the first unsent byte
    // until the whole frame is out.
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;  // the message is finished even when a stop is pending
            if (errno == EPIPE || errno == ECONNRESET) {
                throw ConnectionClosed("The server closed the connection");
            }
            throw ConnectionError(errorText("Send to the server failed"));
        }
        done += static_cast<std::size_t>(n);
    }
}

// Blocks until one whole frame has been decoded. The returned view refers to current_ and stays
// valid only until the next receive or receiveWithin on this channel.
std::string_view TcpChannel::receive() {
    if (fd_ < 0) throw ConnectionError("Receive on a closed connection");
    for (;;) {
        if (auto message = decoder_.next()) {
            current_ = std::move(*message);
            return current_;
        }
        readSome(-1);
    }
}

// A negative timeout skips poll and blocks in recv. The function returns true when bytes were fed
// to the decoder, and false on a timeout or on an interrupted wait with no stop pending.
bool TcpChannel::readSome(int timeoutMs) {
    if (timeoutMs >= 0) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0) {
            if (errno != EINTR) throw ConnectionError(errorText("Waiting for the server failed"));
            if (stopRequested()) throw StopRequested("Stopped by a signal");
            return false;
        }
        if (ready == 0) return false;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        return true;
    }
    // recv returns 0 when the peer has closed its side in order.
    if (n == 0) throw ConnectionClosed("The server closed the connection");
    if (errno == EINTR) {
        if (stopRequested()) throw StopRequested("Stopped by a signal");
        return false;
    }
    if (errno == ECONNRESET) throw ConnectionClosed("The server closed the connection");
    throw ConnectionError(errorText("Receive from the server failed"));
}

std::optional<std::string_view> TcpChannel::receiveWithin(int64_t timeoutMs) {
    if (fd_ < 0) throw ConnectionError("Receive on a closed connection");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto message = decoder_.next()) {
            current_ = std::move(*message);
            return current_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Each wait is clamped to [0, timeoutMs]. Once the deadline has passed, readSome(0) only
        // polls, and nullopt comes back only if that poll brought nothing.
        if (!readSome(static_cast<int>(std::clamp<int64_t>(left, 0, timeoutMs))) && left <= 0) {
            return std::nullopt;
        }
    }
}

// Only waits; it reads nothing. An interrupted poll returns early without an error, and the caller
// reads afterwards.
void TcpChannel::waitReadable(int64_t timeoutUs) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN, 0};
    // poll counts milliseconds: round up, so that a short wait is a wait.
    const int ms = static_cast<int>(std::clamp<int64_t>((timeoutUs + 999) / 1000, 0, 1000));
    if (::poll(&p, 1, ms) < 0 && errno != EINTR) {
        throw ConnectionError(errorText("Waiting for the server failed"));
    }
}

}  // namespace brallo::bot
