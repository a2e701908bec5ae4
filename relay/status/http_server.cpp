// One poll loop over the listening socket, a wake-up descriptor and the open connections. A
// connection reads its head, gets the whole answer queued, and is closed once it is written or
// its time is up; the listening socket is left alone while all connections are taken, so the
// kernel's small backlog, not this process, holds whoever comes next.
#include "http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "brallo/streams/listen.h"
#include "brallo/streams/spare_descriptor.h"
#include "gzip.h"
#include "render.h"
#include "request.h"
#include "websocket.h"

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
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

std::string serialize(const HttpResponse& r, bool withBody) {
    const std::size_t length = r.file ? r.file->size() : r.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(r.code) + " " + reason(r.code) +
                      "\r\nContent-Type: " + r.contentType +
                      "\r\nContent-Length: " + std::to_string(length) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (r.gzip) out += "Content-Encoding: gzip\r\n";
    if (r.vary) out += "Vary: Accept-Encoding\r\n";
    if (r.code == 405) out += "Allow: GET, HEAD\r\n";
    out += "\r\n";
    if (withBody && !r.file) out += r.body;
    return out;
}

constexpr std::size_t maxDataFile = std::size_t{64} << 20;

bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string typeOf(const std::string& file) {
    if (endsWith(file, ".html")) return "text/html; charset=utf-8";
    if (endsWith(file, ".js")) return "text/javascript; charset=utf-8";
    if (endsWith(file, ".wasm")) return "application/wasm";
    if (endsWith(file, ".bmp")) return "image/bmp";
    return "text/plain; charset=utf-8";
}

// "/watch/N": a match number of at most 19 digits without a leading zero.
bool isWatchPage(std::string_view path) {
    if (path.substr(0, 7) != "/watch/") return false;
    std::string_view number = path.substr(7);
    return !number.empty() && number.size() <= 19 && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

HttpResponse plain(int code, std::string text) {
    return {code, "text/plain; charset=utf-8", std::move(text) + "\n", nullptr};
}

// A file answer may take longer than a status answer: while the visitor takes bytes, each send
// that makes progress gives it connectionLimit more, up to this in all.
constexpr std::chrono::seconds fileLimit{60};

struct Connection {
    int fd = -1;
    std::string peer;
    Clock::time_point deadline;
    Clock::time_point latest;  ///< the deadline cannot move past this
    std::string input;
    std::string output;
    std::shared_ptr<const std::string> file;  ///< sent after output
    std::size_t sent = 0;
    bool answered = false;
    bool feed = false;  ///< a WebSocket's 101: handed to the event loop once written
    std::size_t total() const { return output.size() + (file ? file->size() : 0); }
};

std::string peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    return address.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + service
                                         : std::string(host) + ":" + service;
}

// "192.0.2.7" of "192.0.2.7:5000", "2001:db8::1" of "[2001:db8::1]:5000": connections are
// counted by it.
std::string hostOf(const std::string& peer) {
    if (!peer.empty() && peer.front() == '[') return peer.substr(1, peer.find(']') - 1);
    return peer.substr(0, peer.rfind(':'));
}

// Nothing came from it yet: neither read nor waiting in its socket.
bool silent(const Connection& c) {
    int waiting = 0;
    return !c.answered && c.input.empty() && ioctl(c.fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

// Adds the accepted connection; when its address already holds maxPerAddress connections, the
// oldest of them that has sent nothing goes. (Requests that came are answered at once, so a
// crowd behind one address that speaks is served.)
void admit(std::vector<Connection>& connections, Connection fresh) {
    const std::string host = hostOf(fresh.peer);
    std::size_t held = 0;
    auto oldest = connections.end();
    for (auto c = connections.begin(); c != connections.end(); ++c) {
        if (hostOf(c->peer) != host) continue;
        ++held;
        if (oldest == connections.end() && silent(*c)) oldest = c;
    }
    if (held >= HttpServer::maxPerAddress && oldest != connections.end()) {
        close(oldest->fd);
        connections.erase(oldest);
    }
    connections.push_back(std::move(fresh));
}

/// How long the listening socket is left alone after accept failed: out of descriptors, the
/// next attempt fails the same way, and a thread that retries at once spins.
constexpr std::chrono::milliseconds acceptPause{250};

}  // namespace

DataFile DataFiles::get(const std::string& relative) {
    if (dir_.empty() || relative.empty()) return {};
    auto found = cache_.find(relative);
    if (found != cache_.end()) return found->second;
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    if (!in) return {};
    std::string bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > maxDataFile) return {};
    }
    DataFile file;
    // Once per file, on this thread: the largest map picture (7.7 MB) takes half a second at
    // level 9 on a quiet machine, several on a busy one (the server does not count that time
    // against the connections).
    std::string compressed = gzip(bytes);
    if (compressed.size() < bytes.size())
        file.gzip = std::make_shared<const std::string>(std::move(compressed));
    file.plain = std::make_shared<const std::string>(std::move(bytes));
    cache_.emplace(relative, file);
    return file;
}

std::string dataFileOf(const std::string& path) {
    if (path == "/watch") return "web/list.html";
    if (isWatchPage(path)) return "web/watch.html";
    std::string_view p = path;
    if (p.substr(0, 5) == "/web/" && plainName(p.substr(5))) return std::string(p.substr(1));
    if (p.substr(0, 6) != "/data/") return "";
    p.remove_prefix(6);
    for (const char* shared : {"l.bmp", "r.bmp", "winner.bmp", "loser.bmp"})
        if (p == shared) return std::string(p);
    if (p.substr(0, 5) != "maps/") return "";
    p.remove_prefix(5);
    for (const char* kind : {".txt", ".fg.bmp", ".p2.bmp", ".p5.bmp"}) {
        if (!endsWith(p, kind)) continue;
        std::string_view name = p.substr(0, p.size() - std::string_view(kind).size());
        if (plainName(name) && name.find('.') == name.npos) return "maps/" + std::string(p);
    }
    return "";
}

HttpResponse respond(const std::string& method, const std::string& path, const SnapshotBox& box,
                     DataFiles* files, bool gzip) {
    const std::string file = dataFileOf(path);
    if (path != "/" && path != "/metrics" && path != "/status" && file.empty())
        return plain(404, "not found");
    if (method != "GET" && method != "HEAD") return plain(405, "only GET and HEAD");
    if (!file.empty()) {
        DataFile found = files ? files->get(file) : DataFile{};
        if (!found.plain) return plain(404, "not found");
        HttpResponse r{200, typeOf(file), "", found.plain};
        r.vary = found.gzip != nullptr;
        if (gzip && found.gzip) {
            r.file = found.gzip;
            r.gzip = true;
        }
        return r;
    }
    if (path == "/") return {200, "text/html; charset=utf-8", statusPage(), nullptr};
    auto snapshot = box.latest();
    if (!snapshot) return plain(503, "no status yet");
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", metricsText(*snapshot), nullptr};
    return {200, "application/json", statusJson(*snapshot), nullptr};
}

HttpServer::HttpServer(const std::string& host, std::uint16_t port, const SnapshotBox& box,
                       std::string dataDir, FeedHandler feeds)
    : box_(box), files_(std::move(dataDir)), feeds_(std::move(feeds)) {
    listenFd_ = streams::listenTcp("--http", host, port, 16, port_);
    address_ = host + ":" + std::to_string(port_);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        close(listenFd_);
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    }
    thread_ = std::thread([this] { serve(); });
}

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
    // request is answered (503, without waiting for its request) instead of left in the queue;
    // taken back when one is free.
    streams::SpareDescriptor spare;
    const std::string outOfDescriptors =
        serialize(plain(503, "out of file descriptors, try again"), true);
    Clock::time_point acceptAfter{};
    while (true) {
        auto now = Clock::now();
        // Connections out of time or done go first.
        std::erase_if(connections, [&](Connection& c) {
            const bool written = c.answered && c.sent == c.total();
            if (written && c.feed) {
                // The WebSocket is the event loop's from here on.
                feeds_(c.fd, std::move(c.peer));
                return true;
            }
            bool done = written || now >= c.deadline;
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
                    case RequestHead::State::complete: {
                        if (head.path == "/watch/feed" && feeds_) {
                            websocket::Handshake shake = websocket::answer(head);
                            // The browser speaks only after the answer.
                            if (shake.ok && head.extra > 0)
                                shake = {false,
                                         serialize(plain(400, "bytes after the head"), true)};
                            c.output = std::move(shake.response);
                            c.feed = shake.ok;
                            c.answered = true;
                            c.input.clear();
                            c.input.shrink_to_fit();
                            break;
                        }
                        const auto before = Clock::now();
                        response = respond(head.method, head.path, box_, &files_,
                                           acceptsGzip(head.acceptEncoding));
                        // A file read and compressed for the first time holds this thread for
                        // up to a few seconds: time the visitors did not lose, so no one's
                        // limit counts it (the page asks for its pictures all at once).
                        const auto spent = Clock::now() - before;
                        now += spent;
                        for (auto& other : connections) {
                            other.deadline += spent;
                            other.latest += spent;
                        }
                        break;
                    }
                }
                if (!c.answered) {
                    c.output = serialize(response, head.method != "HEAD");
                    if (head.method != "HEAD") c.file = std::move(response.file);
                    c.input.clear();
                    c.input.shrink_to_fit();
                    c.answered = true;
                }
            }
            const bool inHead = c.sent < c.output.size();
            const std::string& from = inHead ? c.output : *c.file;
            const std::size_t offset = inHead ? c.sent : c.sent - c.output.size();
            ssize_t n =
                send(c.fd, from.data() + offset, from.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                if (c.sent == c.total() && !c.feed) shutdown(c.fd, SHUT_WR);
                // A long answer lives while the visitor takes it, within fileLimit.
                if (c.file) c.deadline = std::min(c.latest, now + connectionLimit);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                c.deadline = now;
            }
        }
        if (polls[1].revents & POLLIN) {
            while (connections.size() < maxConnections) {
                int fd = streams::SpareDescriptor::accept(listenFd_);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    if (errno == EMFILE || errno == ENFILE) spare.shed(listenFd_, outOfDescriptors);
                    acceptAfter = Clock::now() + acceptPause;
                    break;
                }
                const auto at = Clock::now();
                Connection c;
                c.fd = fd;
                c.peer = peerOf(fd);
                c.deadline = at + connectionLimit;
                c.latest = at + fileLimit;
                admit(connections, std::move(c));
            }
        }
        if (now >= acceptAfter) spare.restore();
    }
    for (auto& c : connections) close(c.fd);
}

}  // namespace brallo::relay::status
