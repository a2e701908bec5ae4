// The relay's spectator desk, free of sockets: spectator connections get the list of running
// matches, send one "watch N" and then receive that match's record text, caught up from its
// history as their socket drains and then live, held back by the delay
// (docs/spectator-protocol.md). The relay core owns one, feeds it the matches' progress and
// merges its output with the players'; tests and the fuzzer drive it from memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/core/match_feed.h"
#include "relay/core/spectator_request.h"

namespace brallo::relay {

using Clock = std::chrono::steady_clock;
using ClientId = std::uint64_t;

struct SpectatorSettings {
    /// Spectator connections at once. One more makes the oldest silent connection (nothing
    /// received, no request yet) go, or is refused when there is none.
    std::size_t limit = 1024;
    /// Connections from one address waiting for their request at once (0: no limit); one more
    /// makes the oldest silent one from that address go, or is refused when there is none.
    std::size_t perAddress = 0;
    /// Ticks a tick's lines wait before spectators receive them.
    std::int64_t delayTicks = 0;
    /// The request must come within this.
    std::chrono::milliseconds requestTime{10000};
    /// A spectator whose socket takes none of what waits for it for this long is dropped.
    std::chrono::milliseconds stall{10000};
    /// Live lines go out once this many ticks have gathered (and at the end): one send per
    /// spectator every few ticks instead of every tick, which is what a spectator costs.
    std::int64_t liveEvery = 4;
    /// History bytes handed over at once to a spectator catching up.
    std::size_t chunk = 64 << 10;
    HistoryLimits history;
    MatchHistory::SpillMaker spill = temporaryFileSpill;
};

/// Something the transport must do for a connection, in the order given: a player's or a
/// spectator's.
struct Outgoing {
    ClientId client = 0;
    std::string bytes;   ///< to append to the connection's output, if not empty
    bool close = false;  ///< then forget the connection and close it
    /// A spectator's bytes: live lines count against the transport's cap for spectators.
    bool spectator = false;
    /// More waits behind these bytes: call Spectators::drained once the stream has taken them.
    bool pull = false;
};

class Spectators {
  public:
    using Log = std::function<void(const std::string&)>;

    /// Output goes to the end of `out`, the relay core's list.
    Spectators(SpectatorSettings settings, Log log, std::vector<Outgoing>& out);
    ~Spectators();
    Spectators(const Spectators&) = delete;
    Spectators& operator=(const Spectators&) = delete;

    const SpectatorSettings& settings() const { return settings_; }

    /// A new spectator connection `id` (from the relay's id space); `list` is the text of the
    /// match lines, `matches K` included, that it receives after the version line.
    void connect(ClientId id, const std::string& list, const std::string& peer,
                 Clock::time_point now);
    /// Bytes from a spectator.
    void receive(ClientId id, std::string_view bytes, Clock::time_point now);
    /// The transport has handed every byte of a `pull` to the kernel.
    void drained(ClientId id, Clock::time_point now);
    /// The transport has handed some bytes of a `pull` to the kernel: a reader that is slow
    /// but reads is not stalled.
    void progress(ClientId id, Clock::time_point now);
    /// The spectator has made its request (or was refused): the end of its input is no reason
    /// to drop it, the rest of what it asked for still goes out.
    bool requested(ClientId id) const;
    /// Removes a spectator for a reason the transport found (disconnected, too much unread).
    void drop(ClientId id, const std::string& reason);

    /// A match started: spectators may watch it from now on.
    void started(std::uint64_t match, std::shared_ptr<MatchFeed> feed);
    /// The match completed a tick (its feed is written): live spectators get what the delay
    /// lets through.
    void advanced(std::uint64_t match);
    /// The match ended (its feed has its end line): its spectators get the rest and go. Their
    /// deadlines count from the latest time given to another call.
    void ended(std::uint64_t match);

    void advance(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    /// Closes every spectator (server shutdown).
    void shutdown();

    bool has(ClientId id) const { return spectators_.count(id) > 0; }
    std::size_t count() const { return spectators_.size(); }
    /// Spectators watching the match (catching up or live).
    std::size_t watching(std::uint64_t match) const;

  private:
    enum class Stage { asking, watching, closing };
    struct Spectator {
        ClientId id = 0;
        Stage stage = Stage::asking;
        std::string peer;
        std::string address;  ///< the peer's address without its port
        bool heard = false;   ///< a byte came from it
        SpectatorRequest request;
        std::uint64_t match = 0;
        std::shared_ptr<MatchFeed> feed;
        std::uint64_t position = 0;  ///< the next history byte it gets
        bool live = false;           ///< caught up: new lines go out as they come
        std::optional<Clock::time_point> deadline;
    };
    struct Watched {
        std::shared_ptr<MatchFeed> feed;
        std::set<ClientId> spectators;
        std::uint64_t sent = 0;     ///< the live spectators have the history up to here
        std::int64_t sentTick = 0;  ///< the visible tick when `sent` was taken
        bool failed = false;
    };

    void refuse(Spectator& s, const std::string& reason, Clock::time_point now);
    /// Closes the oldest silent spectator waiting for its request (from `address` only, when
    /// given) after a line telling it why; false when there is none.
    bool makeRoom(const std::string* address, ClientId except);
    /// Forgets `s` as waiting for its request (it asked, was refused or goes).
    void stopAsking(Spectator& s);
    void watch(Spectator& s, Clock::time_point now);
    void pull(Spectator& s, Clock::time_point now);
    void finish(Spectator& s, Clock::time_point now);
    void remove(ClientId id, bool close);
    void historyLost(std::uint64_t match, Watched& watched);
    void setDeadline(Spectator& s, std::optional<Clock::time_point> when);
    std::string who(const Spectator& s) const;

    SpectatorSettings settings_;
    Log log_;
    std::vector<Outgoing>& out_;
    std::map<ClientId, Spectator> spectators_;
    std::map<std::uint64_t, Watched> matches_;  ///< running matches that have started
    /// Spectators waiting for their request that have sent nothing, oldest (lowest id) first.
    std::set<ClientId> silent_;
    /// Spectators waiting for their request, by address.
    std::map<std::string, std::size_t> askingFrom_;
    /// Spectators on their way out (a last line going out): not counted against the limit.
    std::size_t closing_ = 0;
    std::set<std::pair<Clock::time_point, ClientId>> deadlines_;
    std::string buffer_;
    Clock::time_point now_;  ///< the latest time given, for the calls that come without one
};

}  // namespace brallo::relay
