// The relay's protocol and match logic, free of sockets: bytes and times go in, bytes to send,
// connections to close and log lines come out. The server drives it; tests and fuzzers
// drive it from memory with made-up times.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brallo/frame/frame.h"
#include "relay/core/configs.h"
#include "relay/core/seat_tokens.h"
#include "relay/core/spectators.h"

namespace brallo::record {
class RecordWriter;
}

namespace brallo::relay {

/// How long a player number handed out at "me?" is kept for its client alone: a client that
/// has not said "ok" within this time may find its number handed to another client too.
inline constexpr std::chrono::milliseconds claimKept{1000};

struct RelaySettings {
    std::int32_t players = 2;
    std::optional<std::uint32_t> seed;  ///< empty: a random seed per match
    /// The configurations matches take in turn (a match keeps the set it was formed with).
    std::shared_ptr<const ConfigSet> configs;
    std::chrono::milliseconds tick{16};
    std::chrono::milliseconds timeout{10000};
    std::string recordDir;  ///< empty: no records
    /// Closes a decided match this long after the decision; empty: it plays on.
    std::optional<std::chrono::milliseconds> endAfterWin;
    /// A forming match with a client that has waited this long gets in-process bots in its free
    /// seats; empty: never.
    std::optional<std::chrono::milliseconds> fillBotsAfter;
    std::int64_t digestEvery = 50;  ///< ticks between two digest lines of a record
    /// Connections from one peer address that may be in setup at once (connected, no "ok"
    /// yet); more are refused at connect. 0: no limit.
    std::size_t setupLimit = 0;
    /// A connection that has sent nothing for this long (or --timeout, when shorter) goes.
    std::chrono::milliseconds firstByte{2000};
    SpectatorSettings spectators;
    /// Rejoin (fast protocol version 2): a fast client whose connection breaks keeps its seat
    /// this long; 0: no seat tokens, a broken connection is a drop.
    std::chrono::milliseconds rejoinWithin{60000};
    /// Where seat tokens come from; empty: the system's cryptographic source (fuzzers and tests
    /// replay a counter instead).
    SeatTokens::Source tokenSource;
};

/// What an outside observer (the status port, the pace warning) may see of a match.
struct MatchView {
    std::uint64_t id = 0;
    std::string map;
    bool started = false;
    std::int64_t tick = 0;                       ///< number of the last "GoOn" sent
    std::vector<std::optional<ClientId>> slots;  ///< by player number; empty when free or gone
    std::vector<ClientId> awaited;               ///< players whose command for the tick is missing
    bool fast = false;  ///< played by the fast protocol: the relay keeps the clock (never awaits)
    std::vector<std::int32_t> points;    ///< every player's points now; empty without a world
    std::optional<std::int32_t> winner;  ///< the player whose kill decided the match, once decided
    std::int64_t decidedAt = 0;          ///< the tick whose step decided it; 0 while undecided
    std::size_t spectators = 0;          ///< spectators watching it
    std::vector<std::string> names;      ///< by player number; empty: no name
    std::vector<std::optional<std::int64_t>> roundTripsMs;  ///< by player, as they report them
};

/// The relay's running totals since it started.
struct RelayCounters {
    /// Upper bounds in microseconds of the "GoOn" interval histogram (in a fast match: between
    /// two confirmed ticks); a last bucket is unbounded.
    static constexpr std::array<std::int64_t, 12> goOnBounds = {
        5000, 10000, 15000, 16500, 17000, 20000, 25000, 33000, 50000, 100000, 250000, 1000000};
    std::uint64_t ticks = 0;  ///< "GoOn" sent and fast ticks confirmed, over all matches
    std::uint64_t matchesStarted = 0;
    std::uint64_t matchesEnded = 0;
    std::uint64_t matchesDecided = 0;            ///< matches whose world saw the deciding kill
    std::map<std::string, std::uint64_t> drops;  ///< by kind of reason
    std::array<std::uint64_t, goOnBounds.size() + 1> goOnBuckets{};  ///< not cumulative
    std::uint64_t goOnCount = 0;
    std::uint64_t goOnMicros = 0;  ///< sum of the intervals
    // fast protocol: counted by the fast-match hooks
    std::uint64_t fastMatches = 0;  ///< matches started with every client on the fast protocol
    std::uint64_t desyncs = 0;      ///< clients whose digest differed from the relay's world
    // rejoin: counted by its hooks
    std::uint64_t seatsHeld = 0;       ///< broken connections whose seat was kept
    std::uint64_t rejoins = 0;         ///< rejoins taken
    std::uint64_t rejoinsRefused = 0;  ///< rejoins refused
    // people (fast protocol version 2)
    std::uint64_t chatLines = 0;    ///< chat lines passed on
    std::uint64_t chatFlooded = 0;  ///< chat lines dropped over the rate limit
    std::uint64_t chatRefused = 0;  ///< chat lines dropped for their text
};

class Relay {
  public:
    using Log = std::function<void(const std::string&)>;

    Relay(RelaySettings settings, Log log);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    /// A new connection from `peer` ("address:port", or an address alone; empty: unknown and
    /// not counted against the setup limit, which counts by address). It holds no place until
    /// it asks "me?" (see the lobby in lobby.cpp); the join line names the peer. A connection
    /// over the limit is refused at once (closed, with one log line).
    ClientId connect(Clock::time_point now, std::string_view peer = {});
    /// Bytes received from a client. Unknown (already dropped) clients are ignored.
    void receive(ClientId client, std::string_view bytes, Clock::time_point now);
    /// Removes a client for a reason found by the transport (disconnected, output overflow).
    void drop(ClientId client, const std::string& reason, Clock::time_point now);
    /// Acts on timers that are due: silent clients, ticks waiting for --tick-ms.
    void advance(Clock::time_point now);
    /// The earliest time at which advance has something to do.
    std::optional<Clock::time_point> nextDeadline() const;
    /// Ends every match and closes every client (server shutdown).
    void shutdown();

    /// Takes what the transport must do since the last call.
    std::vector<Outgoing> takeOutgoing();
    /// The same into `into` (its old contents are dropped), reusing both vectors' storage.
    void takeOutgoing(std::vector<Outgoing>& into);

    /// A new spectator connection (docs/spectator-protocol.md); it gets the running matches.
    ClientId connectSpectator(Clock::time_point now, const std::string& peer = "");
    /// Bytes received from a spectator.
    void receiveSpectator(ClientId spectator, std::string_view bytes, Clock::time_point now);
    /// The spectator's connection took every byte of an Outgoing marked `pull`.
    void spectatorDrained(ClientId spectator, Clock::time_point now) {
        spectators_.drained(spectator, now);
    }
    /// The spectator's connection took some bytes of a `pull`: it is not stalled.
    void spectatorProgress(ClientId spectator, Clock::time_point now) {
        spectators_.progress(spectator, now);
    }
    /// The spectator made its request: a half-close after it is no reason to drop it.
    bool spectatorRequested(ClientId spectator) const { return spectators_.requested(spectator); }
    /// Removes a spectator for a reason found by the transport (disconnected, too much unread).
    void dropSpectator(ClientId spectator, const std::string& reason);
    bool isSpectator(ClientId id) const { return spectators_.has(id); }
    std::size_t spectatorCount() const { return spectators_.count(); }
    const SpectatorSettings& spectatorSettings() const { return spectators_.settings(); }

    /// Matches formed from now on take their configurations from `configs`.
    void setConfigs(std::shared_ptr<const ConfigSet> configs);

    std::size_t clientCount() const { return clients_.size(); }
    std::size_t matchCount() const { return matches_.size(); }
    /// Every match, oldest first.
    std::vector<MatchView> matchViews() const;
    /// The map a client joining now would play: the oldest forming match's with someone
    /// seated, else the oldest forming match's, else the next one of the rotation.
    std::string nextMap() const;
    const RelayCounters& counters() const { return counters_; }

  private:
    struct Client;
    struct Match;
    // At equal times a client's own timer goes first, then a match's command deadline, then its
    // pacing; the lobby's comes last.
    enum class TimerKind { client, commands, match, fill, close, lobby };
    using TimerKey = std::pair<Clock::time_point, std::pair<TimerKind, std::uint64_t>>;

    void readMessages(ClientId id, Clock::time_point now);
    void handleMessage(Client& client, const std::string& message, Clock::time_point now);
    void handleSetup(Client& client, const std::string& message, Clock::time_point now);
    void serveNumbers(Clock::time_point now);
    bool place(Client& client, Clock::time_point now);
    void seat(Client& client, Clock::time_point now);
    Match& newMatch(const Match* like, Clock::time_point now);
    Match& successor(const Match& from, std::int32_t player, Clock::time_point now);
    void moveClaimant(Client& client, Match& to, const std::string& why);
    void leaveLobby(Client& client, const std::string& reason);
    void startMatch(Match& match, Clock::time_point now);
    void tryCompleteTick(Match& match, Clock::time_point now);
    void completeTick(Match& match, Clock::time_point now);
    void sendGoOn(Match& match, Clock::time_point now);
    void finishMatch(Match& match, const std::string& how);
    void send(ClientId client, std::string bytes);
    void setClientTimer(Client& client, std::optional<Clock::time_point> when);
    void setLobbyTimer(std::optional<Clock::time_point> when);
    void setMatchTimer(Match& match, std::optional<Clock::time_point> when);
    void setCommandsTimer(Match& match, std::optional<Clock::time_point> when);
    void dropSilentPlayers(Match& match, Clock::time_point now);
    void openRecord(Match& match);
    void setTimer(std::optional<Clock::time_point>& slot, TimerKind kind, std::uint64_t id,
                  std::optional<Clock::time_point> when);
    void forgetMatch(Match& match);
    void fillBots(Match& match, Clock::time_point now);
    void closeMatch(Match& match, const std::string& how);
    void stepWorld(Match& match, Clock::time_point now);
    bool everyoneReady(const Match& match) const;
    void recordFailed(Match& match);
    bool makeRoomInLobby(std::string_view address, Clock::time_point now);
    void heardFrom(Client& client);
    void commitTick(Match& match, Clock::time_point now);
    void countTick(Match& match, Clock::time_point now);
    // fast protocol hooks (docs/fast-protocol.md); the logic is in fast_match.{h,cpp}
    void greetFast(Client& client, const std::string& message, Clock::time_point now);
    bool startFast(Match& match, Clock::time_point now);
    void handleFast(Client& client, Match& match, const std::string& message,
                    Clock::time_point now);
    void catchUpFast(Match& match, Clock::time_point now);
    void confirmFast(Match& match, Clock::time_point now);
    void dropSilentFast(std::uint64_t matchId, Clock::time_point now);
    // rejoin hooks (fast protocol version 2, relay_rejoin.cpp)
    void issueSeatTokens(Match& match);
    bool leaveFast(Client& client, const std::string& message, Clock::time_point now);
    bool holdSeat(Client& client, Match& match, const std::string& reason, Clock::time_point now);
    void rejoin(Client& client, std::string_view token, Clock::time_point now);
    void refuseRejoin(Client& client, const std::string& why, Clock::time_point now);
    void expireSeats(std::uint64_t matchId, Clock::time_point now);
    // people hooks (fast protocol version 2): names, chat, round trips; relay_people.cpp
    bool setupPeople(Client& client, const std::string& message, Clock::time_point now);
    void startPeople(Match& match, Clock::time_point now);
    bool writeNames(const Match& match, record::RecordWriter& writer);
    bool handlePeople(Client& client, Match& match, const std::string& message,
                      Clock::time_point now);
    void chat(Client& client, Match& match, const std::string& text, Clock::time_point now);
    std::string who(const Match& match, std::size_t seat) const;

    RelaySettings settings_;
    Log log_;
    std::random_device randomDevice_;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    std::map<std::uint64_t, std::unique_ptr<Match>> matches_;
    std::set<TimerKey> timers_;
    std::vector<Outgoing> outgoing_;
    std::map<std::string, std::size_t, std::less<>> unfinished_;  ///< setups by peer address
    /// Setups that have sent nothing yet, by peer address, oldest (lowest id) first.
    std::map<std::string, std::set<ClientId>, std::less<>> silentSetups_;
    std::deque<ClientId> askingForNumbers_;  ///< "me?" not answered yet, in the order asked
    std::optional<Clock::time_point> lobbyTimer_;
    bool servingNumbers_ = false;
    Spectators spectators_;  ///< writes into outgoing_
    SeatTokens seatTokens_;  ///< rejoin
    RelayCounters counters_;
    ClientId nextClient_ = 1;
    std::uint64_t nextMatch_ = 1;
    std::uint64_t nextConfig_ = 0;  ///< index in the ConfigSet of the next match not a successor
};

}  // namespace brallo::relay
