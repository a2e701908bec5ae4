// One poll loop over the listening socket, a wake-up descriptor and the open connections. A
// connection reads its head, gets the whole answer queued, and is closed once it is written or
// its time is up; the listening socket is left alone while all connections are taken, so the
// kernel's small backlog, not this process, holds whoever comes next.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "brallo/streams/listen.h"
#include "render.h"
#include "request.h"

namespace brallo::relay::status {

namespace {

using Clock = std::chrono::steady_clock;

const char* reason(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The peer's address without its port: connections are counted by it.
std::string addressOf(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = "";
    const void* where = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(peer).sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(peer).sin_addr);
    inet_ntop(peer.ss_family, where, text, sizeof text);
    return text;
}

std::string serialize(const HttpResponse& r, bool withBody) {
    std::string out = "HTTP/1.1 " + std::to_string(r.code) + " " + reason(r.code) +
                      "\r\nContent-Type: " + r.contentType +
                      "\r\nContent-Length: " + std::to_string(r.body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (r.code == 405) out += "Allow: GET, HEAD\r\n";
    out += "\r\n";
    if (withBody) out += r.body;
    return out;
}

HttpResponse plain(int code, std::string text) {
    return {code, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

struct Connection {
    int fd = -1;
    std::string address;  ///< the peer's address without its port
    Clock::time_point deadline;
    std::string input;
    std::string output;
    std::size_t sent = 0;
    bool answered = false;
};

// Adds the accepted `fd`; when its address already holds maxPerAddress connections, the oldest
// of them still waiting for its request goes.
void admit(std::vector<Connection>& connections, int fd) {
    Connection fresh{fd, addressOf(fd), Clock::now() + HttpServer::connectionLimit, {}, {}, 0, false};
    std::size_t held = 0;
    auto oldest = connections.end();
    for (auto c = connections.begin(); c != connections.end(); ++c) {
        if (c->address != fresh.address) continue;
        ++held;
        if (!c->answered && oldest == connections.end()) oldest = c;
    }
    if (held >= HttpServer::maxPerAddress && oldest != connections.end()) {
        close(oldest->fd);
        connections.erase(oldest);
    }
    connections.push_back(std::move(fresh));
}

}  // namespace

HttpResponse respond(const std::string& method, const std::string& path, const SnapshotBox& box) {
    if (path != "/" && path != "/metrics" && path != "/status") return plain(404, "not found");
    if (method != "GET" && method != "HEAD") return plain(405, "only GET and HEAD");
    if (path == "/") return {200, "text/html; charset=utf-8", statusPage()};
    auto snapshot = box.latest();
    if (!snapshot) return plain(503, "no status yet");
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", metricsText(*snapshot)};
    return {200, "application/json", statusJson(*snapshot)};
}

// Takes one waiting connection with the descriptor just freed and answers it at once with a
// 503, without waiting for its request.
void HttpServer::refuseOne() {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string answer = serialize(plain(503, "out of file descriptors, try again"), true);
    [[maybe_unused]] auto sent = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

HttpServer::HttpServer(const std::string& host, std::uint16_t port, const SnapshotBox& box)
    : box_(box) {
    listenFd_ = net::listenTcp("--http", host, port, 16, port_);
    address_ = host + ":" + std::to_string(port_);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        close(listenFd_);
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    }
    thread_ = std::thread([this] { serve(); });
}

namespace {

/// How long the listening socket is left alone after accept failed: out of descriptors, the
/// next attempt fails the same way, and a thread that retries at once spins.
constexpr std::chrono::milliseconds acceptPause{250};

}  // namespace

HttpServer::~HttpServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(listenFd_);
    close(wakeFd_);
}

void HttpServer::serve() {
    std::vector<Connection> connections;
    std::vector<pollfd> polls;
    char buffer[2048];
    // A descriptor of this thread's own to give up when descriptors run out, so that a waiting
    // request is answered (503) instead of left in the queue; taken back when one is free.
    int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Clock::time_point acceptAfter{};
    while (true) {
        auto now = Clock::now();
        // Connections out of time or done go first.
        std::erase_if(connections, [&](Connection& c) {
            bool done = (c.answered && c.sent == c.output.size()) || now >= c.deadline;
            if (done) close(c.fd);
            return done;
        });
        polls.clear();
        polls.push_back({wakeFd_, POLLIN, 0});
        const bool accepting = connections.size() < maxConnections && now >= acceptAfter;
        polls.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
        auto wait = connectionLimit;
        if (now < acceptAfter)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(acceptAfter - now));
        for (auto& c : connections) {
            polls.push_back({c.fd, static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now));
        }
        int ready = poll(polls.data(), polls.size(),
                         static_cast<int>(std::max<std::int64_t>(wait.count(), 1)));
        if (ready < 0 && errno != EINTR) break;
        if (polls[0].revents) break;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            short events = polls[i + 2].revents;
            if (!events) continue;
            Connection& c = connections[i];
            if (!c.answered) {
                ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    c.deadline = now;  // the peer left or failed: closed on the next round
                    continue;
                }
                c.input.append(buffer, static_cast<std::size_t>(n));
                RequestHead head = readRequestHead(c.input);
                HttpResponse response;
                switch (head.state) {
                    case RequestHead::State::incomplete:
                        continue;
                    case RequestHead::State::bad:
                        response = plain(400, "bad request");
                        break;
                    case RequestHead::State::tooLarge:
                        response = plain(431, "request head too large");
                        break;
                    case RequestHead::State::complete:
                        response = respond(head.method, head.path, box_);
                        break;
                }
                c.output = serialize(response, head.method != "HEAD");
                c.input.clear();
                c.input.shrink_to_fit();
                c.answered = true;
            }
            ssize_t n = send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                if (c.sent == c.output.size()) shutdown(c.fd, SHUT_WR);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                c.deadline = now;
            }
        }
        if (polls[1].revents & POLLIN) {
            while (connections.size() < maxConnections) {
                int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                        close(spare);
                        spare = -1;
                        refuseOne();
                    }
                    if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    acceptAfter = Clock::now() + acceptPause;
                    break;
                }
                admit(connections, fd);
            }
        }
        if (spare < 0 && now >= acceptAfter) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    for (auto& c : connections) close(c.fd);
    if (spare >= 0) close(spare);
}

}  // namespace brallo::relay::status
