/*
 * Runs a background thread that accepts loopback connections one after another and plays the same
 * SpectatorScript to each. It sends the list at once, reads the spectator's line, records that
 * line under the mutex, and then sends the stream whole or in pieces with pauses. The destructor
 * sets stop_ and joins the thread. The waits on the listener, on the line and on a silent
 * connection each last 20 ms, so stop_ is seen soon after it is set. received() copies the
 * recorded lines under the same mutex the thread writes them under.
 */
#include "spectator_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace brallo::support {

namespace {

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// After a short send, the loop carries on from the first unsent byte; it returns false as soon as
// send fails or the peer is gone, and MSG_NOSIGNAL keeps that from raising SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string spectatorList(const std::vector<std::string>& matchLines) {
    std::string list = "brallo-spectate 1\n";
    for (const std::string& line : matchLines) list += line + "\n";
    // For example, {"a", "b"} gives "brallo-spectate 1\na\nb\nmatches 2\n".
    return list + "matches " + std::to_string(matchLines.size()) + "\n";
}

FakeSpectatorPort::FakeSpectatorPort(SpectatorScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the fake spectator port cannot listen");
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_ and port_ are set, because serve reads listener_.
    thread_ = std::thread([this] { serve(); });
}

FakeSpectatorPort::~FakeSpectatorPort() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> FakeSpectatorPort::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakeSpectatorPort::serve() {
    while (!stop_) {
        if (!readable(listener_, 20)) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Connections are served one at a time: a second spectator waits in the listen backlog
        // until the first one's script ends.
        serveOne(fd);
        ::close(fd);
    }
}

void FakeSpectatorPort::serveOne(int fd) {
    if (!sendAll(fd, script_.list)) return;
    std::string line;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reading stops at the first LF, after more than 32 bytes, on stop, or after 10 s; a line
    // still without an LF is recorded as it stands, but a closed connection returns without
    // recording anything.
    while (line.find('\n') == std::string::npos && line.size() <= 32 && !stop_ &&
           std::chrono::steady_clock::now() < limit) {
        if (!readable(fd, 20)) continue;
        char c[64];
        const ssize_t n = ::recv(fd, c, sizeof c, 0);
        if (n <= 0) return;
        line.append(c, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Bytes after the LF that arrived in the same read are dropped.
        received_.push_back(line.substr(0, line.find('\n')));
    }
    // Piece 0 means one slice holding the whole stream. For example, a 10-byte stream with piece 4
    // goes out as 4, 4 and 2 bytes, with a pause before the second and third.
    const std::size_t piece = script_.piece == 0 ? script_.stream.size() : script_.piece;
    for (std::size_t at = 0; at < script_.stream.size() && !stop_; at += piece) {
        if (at > 0) std::this_thread::sleep_for(script_.pause);
        if (!sendAll(fd, std::string_view(script_.stream).substr(at, piece))) return;
    }
    // With closeAfter false, the connection stays open until the destructor runs, so later
    // connections wait until then.
    while (!script_.closeAfter && !stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace brallo::support
