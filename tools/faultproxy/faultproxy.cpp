// The proxy's poll loop: per connection two directions, each a queue of timed pieces that are
// written in order once due. One thread; the public cut and stop requests wake it through an
// eventfd.
#include "faultproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <random>
#include <stdexcept>
#include <vector>

namespace brallo::faultproxy {

namespace {

using Clock = std::chrono::steady_clock;

// Forwards TCP connections from a loopback listener to one upstream IPv4 address, holding each
// chunk read in a per-direction queue of timed pieces so that delay, jitter, stalls, single-byte
// writes and cuts can be applied on the way. run() is a single-threaded poll loop: each turn it
// writes due pieces and closes finished or cut connections, then polls the listener, the eventfd,
// every live source and every destination whose first piece is due, and finally accepts and reads.
// enqueue() decides all timing and keeps each direction's pieces due in non-decreasing order, so
// bytes never overtake one another. stop() and cutAll() only set atomics and write the eventfd, so
// the loop acts on them in its own thread.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void setNoDelay(int fd) {
    int one = 1;
    // Turns off Nagle's algorithm so each piece, single bytes included, is sent without waiting to
    // be coalesced with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A chunk to be written no earlier than `due`; after a partial write flush() leaves only the
// unsent tail in `bytes`.
struct Piece {
    Clock::time_point due;
    std::string bytes;
};

/// One direction of a connection: bytes read from `from` wait in `queue` until due, then go to
/// `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Piece> queue;
    // Due time of the last piece queued; enqueue() never gives a later piece an earlier time,
    // which keeps jittered pieces in order.
    Clock::time_point lastDue{};
    // Set by readFrom() on end of stream or a read error; the source is then no longer polled, and
    // run() closes the whole connection once this direction's queue is empty.
    bool sourceEnded = false;
};

struct Connection {
    int client = -1;
    int server = -1;
    Clock::time_point opened;
    std::uint64_t passed = 0;  ///< bytes queued in both directions together
    Direction up, down;        ///< client to server, server to client
    bool cut = false;          ///< ends now, whatever is queued
    bool cuttable = true;      ///< the cuts of Faults apply to it
    bool done = false;         ///< ended in an orderly way
};

}  // namespace

// stop(), cutAll() and the two counters touch only the atomic fields and wakeFd, so they may run
// alongside run().
struct FaultProxy::State {
    std::string upstreamHost;
    std::uint16_t upstreamPort = 0;
    Faults faults;
    // Seeded from Faults::seed in the constructor, so the same seed gives the same jitter draws.
    std::mt19937 jitter;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    // A std::list, so the Connection references run() holds stay valid while acceptOne() appends
    // and other entries are erased.
    std::list<Connection> connections;
    std::atomic<bool> stopping{false};
    std::atomic<bool> cutRequested{false};
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> cuts{0};

    // Adds 1 to the eventfd counter, which makes poll() in run() report it readable; run() reads
    // it back to reset it.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
    }

    void acceptOne() {
        // The accepted socket is nonblocking from the start; if no client is pending, nothing
        // happens.
        int client = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) return;
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(upstreamPort);
        // The constructor already checked the host with the same call, so this conversion
        // succeeds.
        inet_pton(AF_INET, upstreamHost.c_str(), &address.sin_addr);
        // The connect runs while the upstream socket still blocks, so the loop waits here until
        // the server accepts or refuses; on failure the client is closed at once and is not
        // counted in `accepted`.
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0) close(server);
            close(client);
            return;
        }
        fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
        setNoDelay(client);
        setNoDelay(server);
        Connection& c = connections.emplace_back();
        c.client = client;
        c.server = server;
        c.opened = Clock::now();
        // Compares cutFirst with the count before this connection: with cutFirst 1, the first
        // connection sees accepted 0 and is cuttable, the second sees 1 and passes unharmed.
        c.cuttable = !faults.cutFirst || accepted < *faults.cutFirst;
        c.up.from = client;
        c.up.to = server;
        c.down.from = server;
        c.down.to = client;
        ++accepted;
    }

    void enqueue(Connection& c, Direction& d, std::string_view bytes, Clock::time_point now) {
        if (faults.cutAfterBytes && c.cuttable) {
            // Bytes still allowed, never below zero. With a limit of 100, 90 passed and 25
            // arriving, room is 10: the chunk is cut to 10 bytes and the connection marked. A
            // chunk that exactly fills the limit marks it too.
            std::uint64_t room = *faults.cutAfterBytes - std::min(c.passed, *faults.cutAfterBytes);
            if (bytes.size() >= room) {
                bytes = bytes.substr(0, room);
                c.cut = true;  // after the bytes that still fit have been written
            }
        }
        c.passed += bytes.size();
        auto spread = faults.jitter.count() > 0
                          ? std::chrono::milliseconds(std::uniform_int_distribution<long>(
                                0, faults.jitter.count())(jitter))
                          : std::chrono::milliseconds(0);
        // The maximum with lastDue keeps order: if the last piece is due at now+60 ms and this one
        // would be due at now+45 ms, it waits until now+60 ms as well.
        Clock::time_point due = std::max(d.lastDue, now + faults.delay + spread);
        if (faults.stall.count() > 0 && faults.stallEvery.count() > 0 && due > c.opened) {
            // Inside a stall window, wait for its end.
            const auto every = std::chrono::duration_cast<Clock::duration>(faults.stallEvery);
            const auto sinceOpen = due - c.opened;
            // Windows start at each whole multiple of stallEvery after opening. With stallEvery
            // 3000 ms and stall 200 ms, a piece due at 6100 ms falls in the window from 6000 and
            // moves to 6200; one due at 100 ms is before the first window and stays.
            const auto windowStart = c.opened + (sinceOpen / every) * every;
            if (sinceOpen >= every && due < windowStart + faults.stall) {
                due = windowStart + faults.stall;
            }
        }
        if (faults.singleBytes) {
            // One piece per byte, each byteGap after the one before; lastDue ends at the last
            // byte's time, so the next chunk cannot start earlier.
            for (char byte : bytes) {
                d.queue.push_back({due, std::string(1, byte)});
                d.lastDue = due;
                due += faults.byteGap;
            }
        } else if (!bytes.empty()) {
            d.queue.push_back({due, std::string(bytes)});
            d.lastDue = due;
        }
    }

    void readFrom(Connection& c, Direction& d, Clock::time_point now) {
        char buffer[65536];
        ssize_t n = recv(d.from, buffer, sizeof buffer, 0);
        if (n > 0) {
            enqueue(c, d, std::string_view(buffer, static_cast<std::size_t>(n)), now);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            d.sourceEnded = true;
        }
    }

    /// Writes the pieces that are due; false when the destination is gone.
    bool flush(Direction& d, Clock::time_point now) {
        while (!d.queue.empty() && d.queue.front().due <= now) {
            Piece& piece = d.queue.front();
            ssize_t n = send(d.to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
            // Would-block keeps the connection and any other error reports it gone; MSG_NOSIGNAL
            // keeps a closed peer from raising SIGPIPE.
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            piece.bytes.erase(0, static_cast<std::size_t>(n));
            // The unsent rest stays at the front, and run() then polls the destination for
            // POLLOUT.
            if (!piece.bytes.empty()) return true;
            d.queue.pop_front();
        }
        return true;
    }

    void end(Connection& c) {
        close(c.client);
        close(c.server);
    }

    void run() {
        while (!stopping) {
            auto now = Clock::now();
            // exchange() consumes the request, so one cutAll() cuts only the connections open now.
            bool cutAllNow = cutRequested.exchange(false);
            for (auto it = connections.begin(); it != connections.end();) {
                Connection& c = *it;
                if (cutAllNow ||
                    (faults.cutAfter && c.cuttable && now - c.opened >= *faults.cutAfter))
                    c.cut = true, c.up.queue.clear(), c.down.queue.clear();
                bool alive = flush(c.up, now) && flush(c.down, now);
                // A side that ended is passed on once what it sent has been delivered.
                bool drained = (c.up.sourceEnded && c.up.queue.empty()) ||
                               (c.down.sourceEnded && c.down.queue.empty());
                bool cutNow = c.cut && c.up.queue.empty() && c.down.queue.empty();
                // Ending either direction ends the connection: both sockets close together.
                if (!alive || drained || cutNow) {
                    if (c.cut) ++cuts;
                    end(c);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }

            // Sources are read unless they ended or the connection is being cut; a queue whose
            // first piece is due and still there after flush() waits for room to write.
            std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // Earliest moment something becomes due, a queued piece or a cutAfter deadline; it
            // sets the poll timeout.
            Clock::time_point next = Clock::time_point::max();
            for (Connection& c : connections) {
                for (Direction* d : {&c.up, &c.down}) {
                    // One socket can appear twice, for reading as one direction's source and for
                    // writing as the other's destination.
                    if (!d->sourceEnded && !c.cut) fds.push_back({d->from, POLLIN, 0});
                    if (d->queue.empty()) continue;
                    if (d->queue.front().due <= now) {
                        fds.push_back({d->to, POLLOUT, 0});
                    } else {
                        next = std::min(next, d->queue.front().due);
                    }
                }
                if (faults.cutAfter && c.cuttable)
                    next = std::min(next, c.opened + *faults.cutAfter);
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
                // Rounded up so the loop does not wake just before the deadline and spin; capped
                // at one second, and -1 (no timeout) when nothing is timed.
                timeout = static_cast<int>(std::clamp<long>(left.count(), 0, 1000));
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                throw systemError("poll");
            now = Clock::now();
            // fds[0] and fds[1] are the listener and the eventfd, pushed first; reading resets the
            // counter so the eventfd does not stay readable.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
            }
            if (fds[0].revents & POLLIN) acceptOne();
            for (Connection& c : connections) {
                for (Direction* d : {&c.up, &c.down}) {
                    for (const pollfd& p : fds) {
                        // Matching events as well as fd skips the POLLOUT entry of the same
                        // socket; a hang-up or error also reads, and that read sees end of stream
                        // or the error and sets sourceEnded.
                        if (p.fd == d->from && (p.events & POLLIN) &&
                            (p.revents & (POLLIN | POLLHUP | POLLERR)))
                            readFrom(c, *d, now);
                    }
                }
            }
        }
        // Closes every remaining socket whatever is queued; clearing the list keeps the destructor
        // from closing them again.
        for (Connection& c : connections) end(c);
        connections.clear();
    }
};

FaultProxy::FaultProxy(std::string upstreamHost, std::uint16_t upstreamPort, Faults faults,
                       std::uint16_t listenPort)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.upstreamHost = std::move(upstreamHost);
    s.upstreamPort = upstreamPort;
    s.faults = faults;
    s.jitter.seed(faults.seed);
    sockaddr_in address{};
    // Checked once here, so acceptOne() can convert the host without checking it.
    if (inet_pton(AF_INET, s.upstreamHost.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + s.upstreamHost);
    s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0) throw systemError("socket");
    int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again while old connections on it linger in
    // TIME_WAIT.
    setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    address.sin_family = AF_INET;
    address.sin_port = htons(listenPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listenFd, 64) != 0) {
        close(s.listenFd);
        throw systemError("cannot listen on port " + std::to_string(listenPort));
    }
    socklen_t length = sizeof address;
    // Reads back the port actually bound, which the kernel picks when listenPort is 0.
    getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    s.port = ntohs(address.sin_port);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFd < 0) {
        close(s.listenFd);
        throw systemError("eventfd");
    }
}

// run() clears the list when it returns normally, so only connections left by an exception out of
// run() are closed here.
FaultProxy::~FaultProxy() {
    for (Connection& c : state_->connections) state_->end(c);
    close(state_->listenFd);
    close(state_->wakeFd);
}

std::uint16_t FaultProxy::port() const {
    return state_->port;
}

void FaultProxy::run() {
    state_->run();
}

void FaultProxy::stop() {
    state_->stopping = true;
    state_->wake();
}

void FaultProxy::cutAll() {
    state_->cutRequested = true;
    state_->wake();
}

std::uint64_t FaultProxy::connectionsAccepted() const {
    return state_->accepted;
}

std::uint64_t FaultProxy::connectionsCut() const {
    return state_->cuts;
}

}  // namespace brallo::faultproxy
