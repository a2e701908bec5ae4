/*
 * Connects a loopback TCP socket to a given port and speaks the framed protocol through one
 * FrameDecoder. Every receive first hands out messages already decoded; after that, readSome waits
 * until a shared deadline, reads up to 64 KiB and feeds the decoder. readSome also keeps eof_,
 * which stays set once the server has closed, and reads_, which receiveTick uses to tell whether a
 * tick came in a single read. close and reset set fd_ to -1, after which sends fail and receives
 * only return what is already buffered.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brallo::support {

TestClient::TestClient(std::uint16_t port, int receiveBuffer, std::uint32_t source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // The buffer size is set before connect, so it is in force from the moment the connection is
    // made.
    if (receiveBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        // Binding before connect fixes the source address; the port stays 0, so the system picks
        // one.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind");
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect");
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient() {
    close();
}

void TestClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TestClient::reset() {
    if (fd_ < 0) return;
    // l_onoff 1 with l_linger 0 makes close discard unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

bool TestClient::trySendRaw(std::string_view bytes) {
    // A partial send counts as a failure; the rest is not retried.
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
}

bool TestClient::trySend(std::string_view message) {
    std::string bytes;
    frame::appendFrame(bytes, message);
    return trySendRaw(bytes);
}

void TestClient::sendRaw(std::string_view bytes) {
    if (!trySendRaw(bytes)) throw std::runtime_error("send");
}

void TestClient::send(std::string_view message) {
    if (!trySend(message)) throw std::runtime_error("send");
}

std::optional<std::string> TestClient::receive(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto message = decoder_.next()) return message;
        // Every readSome call shares the same `until`, so `wait` bounds the whole call however
        // many reads it takes.
        if (!readSome(until)) return std::nullopt;
    }
}

std::vector<std::string> TestClient::receiveTick(std::chrono::milliseconds wait, bool* inOneRead) {
    std::vector<std::string> messages;
    int reads = reads_;
    while (auto message = receive(wait)) {
        messages.push_back(*message);
        if (*message == "GoOn") {
            // For example, if reads_ went from 3 to 4 and nothing is left buffered, the whole
            // tick, ending with GoOn, came in one recv.
            if (inOneRead) *inOneRead = reads_ - reads <= 1 && decoder_.buffered() == 0;
            return messages;
        }
    }
    // Without a GoOn, the messages collected so far are dropped.
    return {};
}

bool TestClient::connectionGone(std::chrono::milliseconds wait) {
    if (fd_ < 0) return true;
    auto until = std::chrono::steady_clock::now() + wait;
    // Messages already decoded are discarded, so only the end of the stream decides the result.
    while (decoder_.next()) {
    }
    while (readSome(until)) {
        while (decoder_.next()) {
        }
    }
    // eof_ only becomes true when recv returns 0 or fails; a timeout leaves it false, so a
    // connection still open after `wait` gives false.
    return eof_;
}

std::vector<std::string> TestClient::setup() {
    std::vector<std::string> answers;
    for (auto question : {"count?", "me?", "seed?"}) {
        send(question);
        // A missing answer is recorded as "<nothing>" instead of ending the dialogue, so the test
        // can see which step failed.
        answers.push_back(receive().value_or("<nothing>"));
    }
    send("config?");
    answers.push_back(receiveConfig());
    send("ok");
    return answers;
}

std::string TestClient::receiveConfig() {
    std::string config;
    while (auto piece = receive()) {
        if (*piece == ".") return config;
        config += *piece;
        // pieces_ is never cleared, so it keeps the pieces of every receiveConfig call.
        pieces_.push_back(*piece);
    }
    return "<cut short>";
}

bool TestClient::readSome(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // duration_cast truncates, so less than a millisecond left becomes 0 and still gives one poll
    // that does not wait; only a passed deadline returns at once.
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    ++reads_;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
}

}  // namespace brallo::support
