// What the status port shows: a copy of the relay's state that the event loop publishes a few
// times a second and the HTTP thread reads, so the two share nothing but one pointer. Filled by
// the relay's server, read by the renderers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay/core/relay.h"

namespace brallo::relay::status {

struct PlayerStatus {
    std::int32_t number = 0;
    ClientId client = 0;
    std::string address;                      ///< "host:port"; empty when unknown
    bool awaited = false;                     ///< the match waits for this player's command
    std::string name;                         ///< the name its fast client sent; empty: none
    std::optional<std::int64_t> roundTripMs;  ///< as its fast client reports it
};

struct MatchStatus {
    std::uint64_t id = 0;
    std::string map;
    bool started = false;
    std::int64_t tick = 0;
    double ticksPerSecond = 0;  ///< over the last second or so
    std::vector<PlayerStatus> players;
    std::vector<std::int32_t> points;    ///< by player number; empty when the relay has no world
    std::optional<std::int32_t> winner;  ///< set once the match is decided
    std::int64_t decidedAt = 0;          ///< the deciding tick; 0 while undecided
    std::uint64_t spectators = 0;        ///< spectators watching it
    bool fast = false;                   ///< played by the fast protocol
};

struct Snapshot {
    std::string time;  ///< UTC, RFC 3339 with milliseconds
    std::int64_t uptimeSeconds = 0;
    std::string backend;
    std::int32_t playersPerMatch = 0;
    std::int64_t tickMs = 0;
    std::uint64_t forming = 0;
    std::uint64_t running = 0;
    std::uint64_t clients = 0;
    std::uint64_t spectators = 0;  ///< spectator connections, watching or not yet
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    RelayCounters counters;
    std::vector<MatchStatus> matches;
};

/// The latest snapshot; publish and latest only swap or copy a pointer under the lock.
class SnapshotBox {
  public:
    void publish(std::shared_ptr<const Snapshot> snapshot) {
        std::lock_guard lock(mutex_);
        latest_.swap(snapshot);
    }
    std::shared_ptr<const Snapshot> latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
};

}  // namespace brallo::relay::status
