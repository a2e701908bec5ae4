// The relay's side of discovery: a UDP socket on the discovery port, served by a thread of its
// own, that answers each well-formed query with where to connect and what the relay is doing
// (the facts the event loop publishes a few times a second). Never logs and never waits for the
// event loop; malformed, oversized and over-the-limit queries are counted and dropped. Started
// by the relay's server unless --announce off.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "answer_limit.h"
#include "brallo/discovery/datagrams.h"

namespace brallo::relay::announce {

/// What an answer tells of the relay besides its address.
struct Facts {
    std::string map;            ///< the next match's map
    std::uint32_t players = 1;  ///< per match
    std::uint32_t waiting = 0;  ///< players seated in forming matches
    std::uint32_t running = 0;  ///< matches being played
};

struct Settings {
    std::uint16_t port = discovery::defaultPort;  ///< UDP; 0: a free one (tests)
    /// The relay's listening address: 0.0.0.0 answers with the address each query came in on; a
    /// loopback address answers queries from this machine only.
    std::string bind = "0.0.0.0";
    std::uint16_t relayPort = 0;  ///< the TCP port the answers name
    std::string name;             ///< printable, at most 64 bytes (discovery::fitName)
    std::uint32_t perSecond = 50;
    std::uint32_t perSource = 5;
};

class Announcer {
  public:
    /// Binds the UDP port (shared with other relays on this machine: a broadcast query reaches
    /// every one of them) and starts the thread. Throws std::runtime_error when it cannot.
    Announcer(Settings settings, Facts facts);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Replaces the facts the answers carry; called from the event loop.
    void publish(Facts facts);

    struct Counts {
        std::uint64_t answered = 0;
        std::uint64_t limited = 0;  ///< well-formed but over the limit
        std::uint64_t ignored = 0;  ///< not a query, oversized, or from where no answer goes
    };
    Counts counts() const;

  private:
    void serve();
    void handle(std::string_view datagram, bool truncated, const sockaddr_in& from,
                const in_pktinfo* to);

    Settings settings_;
    std::uint32_t bindAddress_ = 0;  ///< host order; 0 for every interface
    std::uint64_t relayId_ = 0;
    AnswerLimit limit_;
    mutable std::mutex mutex_;
    Facts facts_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<std::uint64_t> limited_{0};
    std::atomic<std::uint64_t> ignored_{0};
    std::thread thread_;
};

/// The announcer for a relay, with `settings.name` filled from the host name when empty, and the
/// line for the relay's log ("announced on the LAN: ... UDP port P as NAME"); when the port
/// cannot be bound, nothing, and the line says why (the relay plays on unannounced). Called by
/// the relay's server.
std::unique_ptr<Announcer> start(Settings settings, Facts facts, std::string& logLine);

}  // namespace brallo::relay::announce
