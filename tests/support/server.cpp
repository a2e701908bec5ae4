/*
 * Plays the server side of the framed protocol for one client at a time. The constructor binds a
 * loopback listener on a port the system chooses, accept takes one client and resets the frame
 * decoder, and send and receive exchange frames through that decoder. receive hands out messages
 * already decoded before it touches the socket, and it bounds every poll by its limit. serveSetup
 * runs the fixed order count?, me?, seed?, config?, ok over these calls, and closeClient lets the
 * same listener take another client.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace brallo::support {

ScriptedServer::ScriptedServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind pick a free port; getsockname below reads it back.
    addr.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0) {
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

ScriptedServer::~ScriptedServer() {
    closeClient();
    if (listener_ >= 0) close(listener_);
}

bool ScriptedServer::accept(std::chrono::milliseconds limit) {
    pollfd p{listener_, POLLIN, 0};
    // poll takes its timeout as int milliseconds; a zero limit checks once without waiting.
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    decoder_ = frame::FrameDecoder{};  // nothing of an earlier client's stream carries over
    int one = 1;
    // TCP_NODELAY sends each small frame at once instead of holding it back to join later bytes.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void ScriptedServer::sendRaw(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE in the test process.
        ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client is gone; the test sees it in its exit status
        done += static_cast<std::size_t>(n);
    }
}

void ScriptedServer::send(std::string_view text) {
    std::string frame;
    frame::appendFrame(frame, text);
    sendRaw(frame);
}

std::optional<std::string> ScriptedServer::receive(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool first = true;; first = false) {
        // The decoder is checked before client_, so messages already buffered are still returned
        // after the connection is closed.
        if (auto msg = decoder_.next()) return msg;
        if (client_ < 0) return std::nullopt;
        // The first look takes what has arrived without waiting, however short the limit; later
        // ones wait for the rest of it, rounded up, so that a part of a millisecond still waits.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With a limit of 0 ms, the first pass polls without waiting and the second pass returns
        // nothing here; with 2 ms, the second pass waits whatever is left.
        if (!first && left.count() <= 0) return std::nullopt;
        pollfd p{client_, POLLIN, 0};
        // A timeout or a poll error loops back, and the next pass then checks the deadline.
        if (poll(&p, 1, first ? 0 : static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(client_, buf, sizeof buf, 0);
        // 0 from recv is the client's orderly close; an error ends the wait the same way.
        if (n <= 0) return std::nullopt;
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

bool ScriptedServer::serveSetup(std::string_view count, std::string_view me, std::string_view seed,
                                const std::vector<std::string>& configPieces) {
    // Comparing an empty optional with a string gives false, so a silent client also ends the
    // setup with false.
    if (receive() != "count?") return false;
    send(count);
    if (receive() != "me?") return false;
    send(me);
    if (receive() != "seed?") return false;
    send(seed);
    if (receive() != "config?") return false;
    for (const std::string& piece : configPieces) send(piece);
    send(".");
    return receive() == "ok";
}

void ScriptedServer::closeClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
}

}  // namespace brallo::support
