// The relay's private state: a connection (Client) and a match (Match) as relay.cpp, lobby.cpp,
// match.cpp, match_record.cpp and relay_fast.cpp share them, with the few text helpers they all
// use. Included by those files only; the public interface is relay.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/ai/ai.h"
#include "brallo/record/record.h"
#include "brallo/text/escape.h"
#include "fast_match.h"
#include "fast_people.h"
#include "match_feed.h"
#include "relay.h"

namespace brallo::relay {

namespace detail {

inline std::string milliseconds(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

inline std::string pointsText(const game::World& world) {
    std::string text;
    for (const game::Player& p : world.players) text += " " + std::to_string(p.points);
    return text;
}

// The names of a match as the spectators' list ends its line: " names" and a token a player,
// "-" for none, every byte outside printable ASCII and "%" (and a name "-") as %XX; nothing when
// no player has a name.
inline std::string namesText(const std::vector<std::string>& names) {
    if (std::all_of(names.begin(), names.end(), [](const auto& n) { return n.empty(); })) return {};
    std::string text = " names";
    for (const std::string& name : names)
        text += " " + (name.empty()  ? std::string("-")
                       : name == "-" ? std::string("%2D")
                                     : record::encodeCommand(name));
    return text;
}

// A message as a log line shows it: at most 40 bytes, other bytes as \xNN.
inline std::string printable(std::string_view message) {
    return text::escapeBytes(message, 40);
}

/// The configuration in setup messages of at most 255 bytes (lobby.cpp).
std::vector<std::string_view> configPieces(std::string_view text);

}  // namespace detail

struct Relay::Client {
    ClientId id = 0;
    std::string peer;         ///< "address:port" for the log; empty: unknown
    std::string address;      ///< counted against the setup limit until ready; empty: none
    std::uint64_t match = 0;  ///< 0 until "me?" is answered
    std::int32_t player = 0;
    bool seated = false;           ///< ready and holding its place (or playing)
    bool askingForNumber = false;  ///< "me?" waits in askingForNumbers_ for its answer
    Clock::time_point askedAt;     ///< when it asked "me?"
    Clock::time_point claimedAt;   ///< when "me?" was answered
    frame::FrameDecoder decoder;
    std::size_t setupStep = 0;  ///< index of the next expected question; readyStep after "ok"
    bool awaiting = false;      ///< a "GoOn" went out and its command has not come back
    bool fast = false;          ///< greeted with "fast? V" (fast protocol hook)
    std::int64_t fastVersion = 0;            ///< the version agreed at the greeting; 0 without one
    // people (fast protocol version 2): relay_people.cpp
    std::string name;                        ///< sent before "ok"; empty: none
    std::optional<Clock::time_point> timer;  ///< end of the setup's allowed silence
    Clock::time_point connectedAt;
    bool heard = false;  ///< a byte came from it
};

struct Relay::Match {
    std::uint64_t id = 0;
    std::uint32_t seed = 0;
    std::shared_ptr<const ConfigSet> configs;  ///< keeps `config` alive across a new set
    const MatchConfig* config = nullptr;
    /// By player number: the seated client; empty when free (before the start) or gone.
    std::vector<std::optional<ClientId>> slots;
    std::int32_t seated = 0;           ///< before the start: places taken by ready clients
    std::vector<std::int32_t> claims;  ///< before the start: clients told each number, unseated
    std::set<ClientId> claimants;      ///< the same clients
    /// Seats played by the relay itself from its world (their slots stay empty).
    std::vector<std::unique_ptr<ai::Ai>> bots;
    std::optional<game::World> world;  ///< the clients' world; absent for a blind configuration
    std::int64_t decidedAt = 0;        ///< tick whose step decided the match; 0 while undecided
    std::optional<Clock::time_point> fillTimer;
    std::optional<Clock::time_point> closeTimer;
    Clock::time_point startedAt;
    std::vector<ClientId> seatClient;     ///< the network client each seat had, 0 for none
    std::vector<Clock::duration> waited;  ///< per seat: summed time from "GoOn" to its command
    std::vector<std::string> drops;       ///< "player P at tick T", in drop order
    bool started = false;
    std::int64_t tick = 0;  ///< number of the last "GoOn" sent
    Clock::time_point lastGoOn;
    std::vector<std::optional<std::string>> commands;  ///< answers to the current "GoOn"
    std::vector<bool> droppedThisTick;                 ///< announced with "___" at the tick's end
    std::ofstream file;
    std::unique_ptr<record::RecordWriter> record;
    std::string recordPath;
    std::optional<std::int64_t> recordCutAfter;  ///< ticks kept when writing the record failed
    std::shared_ptr<MatchFeed> feed;         ///< the record text for spectators, from the start on
    std::optional<Clock::time_point> timer;  ///< when the next "GoOn" may go out
    // One deadline for the whole tick: every player's "GoOn" went out at the same moment, and a
    // timer per player would cost two tree operations per player and tick.
    std::int32_t awaiting = 0;  ///< players whose command for this tick is missing
    std::optional<Clock::time_point> commandsTimer;
    /// Played by the fast protocol (fast protocol hook): the relay's clock, its timer is `timer`.
    std::unique_ptr<FastMatch> fast;
    /// Rejoin: by seat, until when a seat whose connection broke is kept for its client.
    std::vector<std::optional<Clock::time_point>> heldUntil;
    // people (fast protocol version 2): relay_people.cpp
    std::vector<std::string> names;  ///< by seat, from the start on; empty: no name
    /// A fast match with a client of version 2: chat rates and round trips.
    std::unique_ptr<MatchPeople> people;

    /// Clients playing, or kept seats whose clients may come back.
    bool hasClients() const {
        return std::any_of(slots.begin(), slots.end(),
                           [](const auto& s) { return s.has_value(); }) ||
               std::any_of(heldUntil.begin(), heldUntil.end(),
                           [](const auto& h) { return h.has_value(); });
    }
    bool isHeld(std::size_t seat) const { return seat < heldUntil.size() && heldUntil[seat]; }
    bool isBot(std::size_t seat) const { return bots[seat] != nullptr; }
    /// The first seat neither a client nor a bot holds; slots.size() when full.
    std::size_t freeSeat() const {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (!slots[i] && !isBot(i)) return i;
        return slots.size();
    }
};

}  // namespace brallo::relay
