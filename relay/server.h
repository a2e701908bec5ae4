// The relay's transport: one thread serving every client through Streams (io_uring, or epoll
// where the kernel refuses it), with timers from the relay core's deadlines. Reads the options;
// called by the relay's main and by the tests, which run it on a thread of their own against
// loopback sockets.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "brallo/streams/spare_descriptor.h"
#include "brallo/streams/streams.h"
#include "relay/relay_options.h"
#include "relay/announce/announcer.h"
#include "relay/core/relay.h"
#include "relay/status/http_server.h"
#include "relay/status/snapshot.h"
#include "relay/status/websocket.h"

namespace brallo::relay {

class Server : private streams::StreamHandler {
  public:
    /// Output a client has not read yet beyond which it is dropped.
    static constexpr std::size_t defaultMaxPendingOutput = 1 << 20;

    /// Binds and listens (throws std::runtime_error when it cannot) and logs the first line,
    /// "listening on ADDR port P ...", with the actual port.
    Server(const Options& options, std::shared_ptr<const ConfigSet> configs, Relay::Log log,
           std::size_t maxPendingOutput = defaultMaxPendingOutput);
    /// One configuration text played without a world (the tests of the bare relay).
    Server(const Options& options, std::string config, Relay::Log log,
           std::size_t maxPendingOutput = defaultMaxPendingOutput)
        : Server(options, ConfigSet::blind(std::move(config)), std::move(log), maxPendingOutput) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    /// The status port actually bound; 0 without --http.
    std::uint16_t httpPort() const { return http_ ? http_->port() : 0; }
    /// The spectator port actually bound; 0 without --spectators.
    std::uint16_t spectatorPort() const { return spectatorPort_; }

    /// Serves until stop() is called or `stopFd` (-1 for none) becomes readable; then closes
    /// every connection and ends the matches. When `stopFd` is a signalfd, SIGHUP reloads the
    /// configuration instead (see reloadConfig) and any other signal stops.
    void run(int stopFd = -1);

    /// Reads the configuration again for matches that form from now on; when it no longer loads
    /// the old one stays. Logs either way.
    void reloadConfig();

    /// Makes run() return soon; safe from other threads and from signal handlers.
    void stop();

  private:
    void received(streams::StreamId stream, std::string_view bytes) override;
    void closed(streams::StreamId stream, int error) override;
    void ready(std::uint64_t token) override;
    void drained(streams::StreamId stream) override;
    bool inputEnded(streams::StreamId stream) override;

    void acceptClients(bool spectators);
    void failedToAccept(int error, bool spectators);
    void resumeAccepting();
    /// WebSocket feeds the status port has handed over become spectators.
    void adoptFeeds();
    void feedSpectators(Clock::time_point now);
    void checkProgress(Clock::time_point now);
    void pump(Clock::time_point now);
    void sample(Clock::time_point now);
    void publish(Clock::time_point now, const std::vector<MatchView>& views);
    void closeConnection(ClientId id);

    Options options_;
    Relay::Log log_;
    Relay relay_;
    std::unique_ptr<streams::Streams> streams_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int stopFd_ = -1;
    streams::SpareDescriptor spare_;  ///< given up to accept and shed a client when descriptors run out
    /// When the listening sockets left alone after a failed accept are watched again.
    std::optional<Clock::time_point> acceptResume_;
    bool playersPaused_ = false;
    bool spectatorsPaused_ = false;
    std::uint16_t port_ = 0;
    std::size_t maxPendingOutput_;
    std::map<streams::StreamId, ClientId> clientOf_;
    std::map<ClientId, streams::StreamId> streamOf_;
    std::vector<Outgoing> outgoing_;  ///< kept between pumps so its storage is reused
    std::vector<ClientId> overflowing_;
    std::vector<ClientId> overflowingSpectators_;
    int spectatorFd_ = -1;
    std::uint16_t spectatorPort_ = 0;
    /// Spectators whose stream took a piece of history at once: they get the next in the loop.
    std::deque<ClientId> hungry_;
    /// Streams whose `drained` brings their spectator the next piece, with their unsent bytes
    /// when last looked at: fewer since then is progress.
    std::map<streams::StreamId, std::size_t> pulling_;
    Clock::time_point nextProgressCheck_;
    bool stopping_ = false;

    // Browser spectators: WebSockets whose handshake the status port's thread answered. They
    // come through feedQueue_ and feedFd_, then are spectators like the others, with their
    // bytes in frames.
    int feedFd_ = -1;
    std::mutex feedMutex_;
    std::vector<std::pair<int, std::string>> feedQueue_;
    bool feedsClosed_ = false;  ///< shutting down: handed-over descriptors are closed at once
    std::map<ClientId, status::websocket::FrameReader> websockets_;
    std::string frameScratch_;

    // Looked at every samplePeriod (status_sampler.cpp): match rates for the pace warning and
    // the status snapshot.
    static constexpr std::chrono::milliseconds samplePeriod{250};
    struct Pace {
        Clock::time_point since;    ///< start of the rate's window
        std::int64_t tick = 0;      ///< the match's tick then
        double ticksPerSecond = 0;  ///< over the last whole window
        std::optional<Clock::time_point> slowSince;
        std::map<ClientId, int> awaited;  ///< samples in which each player held the tick up
        bool warned = false;
    };
    Clock::time_point started_;
    Clock::time_point nextSample_;
    std::map<std::uint64_t, Pace> pace_;
    std::map<ClientId, std::string> peerOf_;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
    std::uint64_t spectatorBytesOut_ = 0;
    status::SnapshotBox snapshots_;
    std::unique_ptr<status::HttpServer> http_;
    std::unique_ptr<announce::Announcer> announcer_;  ///< discovery answers; empty when off
};

}  // namespace brallo::relay
