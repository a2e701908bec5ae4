// The relay's event loop: Streams reports accepted clients, bytes and closes to the core, the
// core's output goes back out through Streams, and the loop sleeps until the core's next
// deadline.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "brallo/content/data_folder.h"
#include "brallo/streams/listen.h"
#include "brallo/streams/spare_descriptor.h"
#include "relay/announce/facts.h"

namespace brallo::relay {

namespace {

constexpr std::uint64_t wakeToken = 1;
constexpr std::uint64_t stopToken = 2;
constexpr std::uint64_t spectatorToken = 3;
constexpr std::uint64_t playerToken = 4;
constexpr std::uint64_t feedToken = 5;
/// How long a listening socket is left alone after accept failed (out of descriptors): the
/// queued clients wait in the kernel instead of waking the loop over and over.
constexpr std::chrono::milliseconds acceptPause{100};
/// Bytes of history handed to spectators catching up in one round of the loop, over all of
/// them: the ticks' timers are looked at between rounds.
constexpr std::size_t catchUpPerRound = 1 << 20;
/// How often spectators waiting for a piece to drain are looked at for progress.
constexpr std::chrono::milliseconds progressPeriod{250};

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

RelaySettings relaySettings(const Options& options, std::shared_ptr<const ConfigSet> configs) {
    RelaySettings settings;
    settings.players = options.players;
    settings.seed = options.seed;
    settings.configs = std::move(configs);
    settings.tick = options.tick;
    settings.timeout = options.timeout;
    settings.recordDir = options.recordDir;
    settings.endAfterWin = options.endAfterWin;
    settings.fillBotsAfter = options.fillBotsAfter;
    settings.setupLimit = options.setupLimit;
    settings.rejoinWithin = options.rejoinWithin;
    settings.spectators.limit = options.spectatorLimit;
    // What holds for setups on the players' port holds for requests on the spectators' port.
    settings.spectators.perAddress = options.setupLimit;
    // A tick's lines wait delay * rate ticks, rounded up; a relay without a pause (--tick-ms 0)
    // counts a millisecond a tick.
    std::int64_t tickMs = std::max<std::int64_t>(options.tick.count(), 1);
    settings.spectators.delayTicks = (options.spectatorDelay.count() + tickMs - 1) / tickMs;
    settings.spectators.stall = options.timeout;
    return settings;
}

}  // namespace

Server::Server(const Options& options, std::shared_ptr<const ConfigSet> configs, Relay::Log log,
               std::size_t maxPendingOutput)
    : options_(options),
      log_(std::move(log)),
      relay_(relaySettings(options, std::move(configs)), log_),
      maxPendingOutput_(maxPendingOutput) {
    try {
        streams_ = streams::Streams::create(options.io);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options.port);
        if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1)
            throw std::runtime_error("--bind: \"" + options.bind + "\" is not an IPv4 address");
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) throw systemError("socket");
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw systemError("cannot listen on " + options.bind + " port " +
                              std::to_string(options.port));
        if (listen(listenFd_, 128) != 0) throw systemError("listen");
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);

        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) throw systemError("eventfd");
        streams_->watch(listenFd_, playerToken);
        streams_->watch(wakeFd_, wakeToken);
        if (options.spectators) {
            // Spectators may come by the hundred at once (a stream going live).
            spectatorFd_ = streams::listenTcp("--spectators", options.spectators->host,
                                          options.spectators->port, 1024, spectatorPort_);
            streams_->watch(spectatorFd_, spectatorToken);
        }
    } catch (...) {
        streams_.reset();
        for (int fd : {listenFd_, wakeFd_, spectatorFd_})
            if (fd >= 0) close(fd);
        throw;
    }
    started_ = Clock::now();
    nextSample_ = started_;
    // Before the first line, which tells whoever waits for it that every socket is open.
    std::string announced;
    if (options.announce)
        announcer_ = announce::start({options.announcePort, options.bind, port_, options.name},
                                     announce::factsOf(relay_, {}, options.players), announced);
    if (options.http) {
        feedFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (feedFd_ < 0) throw systemError("eventfd");
        streams_->watch(feedFd_, feedToken);
        const std::string dataDir =
            options.dataDir.empty() ? defaultDataFolder().string() : options.dataDir;
        http_ = std::make_unique<status::HttpServer>(
            options.http->host, options.http->port, snapshots_, dataDir,
            [this](int fd, std::string peer) {
                std::lock_guard lock(feedMutex_);
                if (feedsClosed_) {
                    close(fd);
                    return;
                }
                feedQueue_.emplace_back(fd, std::move(peer));
                std::uint64_t one = 1;
                [[maybe_unused]] auto written = write(feedFd_, &one, sizeof one);
            });
        log_("status over HTTP on " + http_->address() +
             " (/metrics, /status, /, /watch, WebSocket spectators on /watch/feed)");
    }
    log_("listening on " + options.bind + " port " + std::to_string(port_) + " (players " +
         std::to_string(options.players) + ", tick " + std::to_string(options.tick.count()) +
         " ms, timeout " + std::to_string(options.timeout.count()) + " ms, " + streams_->name() +
         ")");
    if (options.spectators) {
        const SpectatorSettings& spectators = relay_.spectatorSettings();
        log_("spectators on " + options.spectators->host + ":" + std::to_string(spectatorPort_) +
             " (delay " + std::to_string(spectators.delayTicks) + " ticks, at most " +
             std::to_string(spectators.limit) + " at once, live lines unread up to " +
             std::to_string(options.spectatorCap) + " bytes)");
    }
    if (!announced.empty()) log_(announced);  // last: the lines above keep their places
}

Server::~Server() {
    http_.reset();  // no more feeds are handed over
    for (auto& [fd, peer] : feedQueue_) close(fd);
    streams_.reset();  // closes every connection before the descriptors it watches go
    for (int fd : {listenFd_, wakeFd_, spectatorFd_, feedFd_})
        if (fd >= 0) close(fd);
}

void Server::stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

void Server::run(int stopFd) {
    // The default slack of 50 microseconds would make every tick that much later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    stopFd_ = stopFd;
    if (stopFd >= 0) streams_->watch(stopFd, stopToken);
    while (!stopping_) {
        // The deadline is kept to the nanosecond: rounding it up to whole milliseconds made
        // every tick up to a millisecond late, and lateness adds up, since each tick is paced
        // from the one before.
        std::optional<std::chrono::nanoseconds> left;
        auto deadline = relay_.nextDeadline();
        // Running matches are sampled for the pace warning, and the status port wants fresh
        // snapshots.
        if (relay_.matchCount() > 0 || http_ || announcer_)
            deadline = std::min(deadline.value_or(nextSample_), nextSample_);
        if (acceptResume_) deadline = std::min(deadline.value_or(*acceptResume_), *acceptResume_);
        if (!pulling_.empty())
            deadline = std::min(deadline.value_or(nextProgressCheck_), nextProgressCheck_);
        if (deadline) {
            left = std::clamp<std::chrono::nanoseconds>(*deadline - Clock::now(),
                                                        std::chrono::nanoseconds::zero(),
                                                        std::chrono::seconds(60));
        }
        // Spectators catching up whose sockets take more: no waiting.
        if (!hungry_.empty()) left = std::chrono::nanoseconds::zero();
        streams_->poll(left, *this);
        auto now = Clock::now();
        if (acceptResume_ && now >= *acceptResume_) resumeAccepting();
        if (!pulling_.empty() && now >= nextProgressCheck_) checkProgress(now);
        relay_.advance(now);
        pump(now);
        feedSpectators(now);
        if (now >= nextSample_) sample(now);
    }
    log_("shutting down");
    announcer_.reset();  // a relay on its way out is found no more
    // No new clients from here on, and the port is free for a successor at once, whatever
    // still holds the socket.
    shutdown(listenFd_, SHUT_RDWR);
    if (spectatorFd_ >= 0) shutdown(spectatorFd_, SHUT_RDWR);
    {
        std::lock_guard lock(feedMutex_);
        feedsClosed_ = true;
    }
    relay_.shutdown();
    pump(Clock::now());
}

void Server::reloadConfig() {
    try {
        relay_.setConfigs(loadConfigs(options_));
        std::string from = "the built-in one";
        if (!options_.configFiles.empty()) {
            from.clear();
            for (const auto& file : options_.configFiles) from += (from.empty() ? "" : ", ") + file;
        }
        log_("configuration reloaded from " + from + " for matches that form from now on");
    } catch (const std::exception& e) {
        log_(std::string("configuration not reloaded, the old one stays: ") + e.what());
    }
}

// Both listening sockets are accepted from here: a bounded batch per wake-up, then the socket
// is watched again; after a failure (out of descriptors) only once acceptPause has passed.
void Server::acceptClients(bool spectators) {
    const int listenFd = spectators ? spectatorFd_ : listenFd_;
    for (int i = 0; i < 256; ++i) {
        int fd = streams::SpareDescriptor::accept(listenFd);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            failedToAccept(errno, spectators);
            return;
        }
        // A fixed kernel buffer instead of one that grows to megabytes: relay traffic is
        // small, and a client that stops reading then meets its output cap soon.
        streams::StreamId stream = 0;
        try {
            stream = streams_->adopt(fd, streams::StreamOptions{true, 64 << 10});
        } catch (const std::exception& e) {
            log_(std::string("a client could not be served: ") + e.what());
            continue;
        }
        auto now = Clock::now();
        std::string peer = streams_->peerName(stream);
        ClientId id = spectators ? relay_.connectSpectator(now, peer) : relay_.connect(now, peer);
        if (!spectators) peerOf_[id] = std::move(peer);
        clientOf_[stream] = id;
        streamOf_[id] = stream;
        pump(now);
    }
    streams_->watch(listenFd, spectators ? spectatorToken : playerToken);
}

// Out of descriptors (or another failure of accept): the spare descriptor makes room to take
// one waiting client and close it, a spectator with the reason, so the queue does not hold
// clients that wait for nothing; then the socket rests for acceptPause. The status port's
// thread has a spare of its own; the two are given up and taken back under one lock, so
// neither thread's accept takes the other's.
void Server::failedToAccept(int error, bool spectators) {
    const int listenFd = spectators ? spectatorFd_ : listenFd_;
    const std::string who = spectators ? "spectator" : "client";
    if (error == EMFILE || error == ENFILE) {
        static constexpr std::string_view refusal =
            "brallo-spectate 1\nrefused out of file descriptors\n";
        switch (spare_.shed(listenFd, spectators ? refusal : std::string_view{})) {
            case streams::SpareDescriptor::Shed::refused:
                log_("out of file descriptors, refusing a " + who);
                break;
            case streams::SpareDescriptor::Shed::noneWaiting:
                log_("out of file descriptors, no " + who + " waiting");
                break;
            case streams::SpareDescriptor::Shed::noSpare:
                log_("out of file descriptors, a " + who + " waits in the queue");
                break;
        }
    } else {
        log_(std::string("accept failed on the ") + (spectators ? "spectator" : "players'") +
             " port: " + std::strerror(error));
    }
    (spectators ? spectatorsPaused_ : playersPaused_) = true;
    if (!acceptResume_) acceptResume_ = Clock::now() + acceptPause;
}

void Server::resumeAccepting() {
    acceptResume_.reset();
    spare_.restore();
    if (std::exchange(playersPaused_, false)) streams_->watch(listenFd_, playerToken);
    if (std::exchange(spectatorsPaused_, false)) streams_->watch(spectatorFd_, spectatorToken);
}

// A spectator catching up that reads slowly takes a piece over longer than the stall time; what
// counts is that it reads: fewer bytes on their way to it than at the last look put its stall
// off. (The kernel's queue counts too: the stream's own buffer moves only in large steps.)
void Server::checkProgress(Clock::time_point now) {
    nextProgressCheck_ = now + progressPeriod;
    for (auto& [stream, last] : pulling_) {
        std::size_t unsent = streams_->undelivered(stream);
        if (unsent < last) {
            auto it = clientOf_.find(stream);
            if (it != clientOf_.end()) relay_.spectatorProgress(it->second, now);
        }
        last = unsent;
    }
    pump(now);
}

bool Server::inputEnded(streams::StreamId stream) {
    auto it = clientOf_.find(stream);
    return it != clientOf_.end() && relay_.isSpectator(it->second) &&
           relay_.spectatorRequested(it->second);
}

void Server::adoptFeeds() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = read(feedFd_, &count, sizeof count);
    std::vector<std::pair<int, std::string>> feeds;
    {
        std::lock_guard lock(feedMutex_);
        feeds.swap(feedQueue_);
    }
    for (auto& [fd, peer] : feeds) {
        streams::StreamId stream = 0;
        try {
            stream = streams_->adopt(fd, streams::StreamOptions{true, 64 << 10});
        } catch (const std::exception& e) {
            log_(std::string("a browser spectator could not be served: ") + e.what());
            continue;
        }
        auto now = Clock::now();
        ClientId id = relay_.connectSpectator(now, peer + " (WebSocket)");
        clientOf_[stream] = id;
        streamOf_[id] = stream;
        websockets_.emplace(id, status::websocket::FrameReader{});
        pump(now);
    }
    streams_->watch(feedFd_, feedToken);
}

void Server::drained(streams::StreamId stream) {
    if (pulling_.erase(stream) == 0) return;
    auto it = clientOf_.find(stream);
    if (it != clientOf_.end()) hungry_.push_back(it->second);
}

// Spectators catching up get their next pieces here, after the matches had their turn, and
// at most catchUpPerRound bytes in all per round.
void Server::feedSpectators(Clock::time_point now) {
    std::uint64_t before = spectatorBytesOut_;
    for (std::size_t turns = hungry_.size(); turns > 0 && !hungry_.empty(); --turns) {
        if (spectatorBytesOut_ - before >= catchUpPerRound) break;
        ClientId id = hungry_.front();
        hungry_.pop_front();
        relay_.spectatorDrained(id, now);
        pump(now);
    }
}

void Server::received(streams::StreamId stream, std::string_view bytes) {
    auto it = clientOf_.find(stream);
    if (it == clientOf_.end()) return;
    auto now = Clock::now();
    if (auto ws = websockets_.find(it->second); ws != websockets_.end()) {
        // A browser's frames: their payload is what a spectator on the spectator port sends.
        frameScratch_.clear();
        const auto state = ws->second.feed(bytes, frameScratch_);
        const ClientId id = it->second;
        if (!frameScratch_.empty()) relay_.receiveSpectator(id, frameScratch_, now);
        if (state == status::websocket::FrameReader::State::closing)
            relay_.dropSpectator(id, "closed its WebSocket");
        else if (state == status::websocket::FrameReader::State::bad)
            relay_.dropSpectator(id, "WebSocket: " + ws->second.problem());
    } else if (relay_.isSpectator(it->second)) {
        relay_.receiveSpectator(it->second, bytes, now);
    } else {
        bytesIn_ += bytes.size();
        relay_.receive(it->second, bytes, now);
    }
    pump(now);
}

void Server::closed(streams::StreamId stream, int error) {
    auto it = clientOf_.find(stream);
    if (it == clientOf_.end()) return;
    ClientId id = it->second;
    clientOf_.erase(it);
    streamOf_.erase(id);
    peerOf_.erase(id);
    websockets_.erase(id);
    pulling_.erase(stream);
    auto now = Clock::now();
    std::string reason =
        error == 0 ? "disconnected" : std::string("connection error: ") + std::strerror(error);
    if (relay_.isSpectator(id)) {
        relay_.dropSpectator(id, reason);
    } else {
        relay_.drop(id, reason, now);
    }
    pump(now);
}

// The stop descriptor is a signalfd in the executable: SIGHUP reloads the configuration and
// the descriptor is watched again; anything else (SIGINT, SIGTERM, or some other descriptor)
// stops the server.
void Server::ready(std::uint64_t token) {
    if (token == spectatorToken || token == playerToken) {
        acceptClients(token == spectatorToken);
        return;
    }
    if (token == feedToken) {
        adoptFeeds();
        return;
    }
    signalfd_siginfo info{};
    if (token == stopToken &&
        read(stopFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
        info.ssi_signo == SIGHUP) {
        log_("SIGHUP: reloading the configuration");
        reloadConfig();
        streams_->watch(stopFd_, stopToken);
        return;
    }
    if (info.ssi_signo != 0)
        log_(std::string("received SIG") + sigabbrev_np(static_cast<int>(info.ssi_signo)));
    stopping_ = true;
}

// Carries out the core's output; dropping a client that does not read can make more output, so
// this loops until the core has nothing left.
void Server::pump(Clock::time_point now) {
    while (true) {
        relay_.takeOutgoing(outgoing_);
        if (outgoing_.empty()) return;
        overflowing_.clear();
        overflowingSpectators_.clear();
        for (auto& out : outgoing_) {
            if (out.close) {
                closeConnection(out.client);
                continue;
            }
            auto it = streamOf_.find(out.client);
            if (it == streamOf_.end()) continue;
            // The messages of a tick come as one piece and leave in one send; a browser's in
            // one frame.
            if (websockets_.count(out.client)) {
                frameScratch_ = status::websocket::binaryHeader(out.bytes.size());
                frameScratch_ += out.bytes;
                streams_->send(it->second, frameScratch_);
            } else {
                streams_->send(it->second, out.bytes);
            }
            std::size_t unsent = streams_->unsent(it->second);
            if (out.spectator) {
                spectatorBytesOut_ += out.bytes.size();
                if (out.pull) {
                    // Taken at once (epoll writes at once when it can): no drain will be
                    // reported, so the loop asks for more itself.
                    if (unsent == 0) {
                        hungry_.push_back(out.client);
                    } else {
                        if (pulling_.empty()) nextProgressCheck_ = now + progressPeriod;
                        pulling_[it->second] = streams_->undelivered(it->second);
                    }
                } else if (unsent > options_.spectatorCap) {
                    overflowingSpectators_.push_back(out.client);
                }
                continue;
            }
            bytesOut_ += out.bytes.size();
            if (unsent > maxPendingOutput_) overflowing_.push_back(out.client);
        }
        for (ClientId id : overflowing_)
            relay_.drop(
                id, "more than " + std::to_string(maxPendingOutput_) + " bytes of output not read",
                now);
        for (ClientId id : overflowingSpectators_)
            relay_.dropSpectator(id, "more than " + std::to_string(options_.spectatorCap) +
                                         " bytes of live lines not read");
    }
}

void Server::closeConnection(ClientId id) {
    auto it = streamOf_.find(id);
    if (it == streamOf_.end()) return;
    streams_->close(it->second);
    pulling_.erase(it->second);
    peerOf_.erase(id);
    websockets_.erase(id);
    clientOf_.erase(it->second);
    streamOf_.erase(it);
}

}  // namespace brallo::relay
