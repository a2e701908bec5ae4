// The relay's side of a fast match (docs/fast-protocol.md): its clock, the commands each client
// sent ahead with their tick tags, the confirmation of every tick at its deadline, the `k`/`t`
// messages with each client's margin, digest comparison and pings. Reads only the messages of
// the match's clients; the relay core drives it and carries out what it asks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/fast/messages.h"
#include "brallo/fast/rejoin.h"
#include "relay/core/spectators.h"

namespace brallo::relay {

/// The command every player starts with, and a dropped player's for good.
inline constexpr std::string_view idleCommand = fast::initialCommand;

class FastMatch {
  public:
    /// What the relay must do about one message of a client.
    struct Reaction {
        enum class Kind { none, reply, broken, desync };
        Kind kind = Kind::none;
        /// reply: framed bytes to send at once; broken: why; desync: the `x` message, unframed
        std::string text;
        std::int64_t tick = 0;  ///< desync: the tick of the first report that differs
    };

    /// A match of `seats` players whose clock starts at `start`: tick t's deadline is
    /// start + t * tick.
    FastMatch(std::size_t seats, Clock::time_point start, std::chrono::milliseconds tick);

    Clock::time_point deadline(std::int64_t tick) const { return start_ + tick * tick_; }
    /// The last confirmed tick; 0 before the first.
    std::int64_t confirmed() const { return confirmed_; }

    /// One message of the client in `seat`, received at `now` (while tick confirmed() + 1 is
    /// open). Also notes that the client spoke.
    Reaction receive(std::size_t seat, std::string_view message, Clock::time_point now);

    /// Confirms tick confirmed() + 1: every seat takes the command of the highest tag at
    /// most that tick among those that arrived, keeps its previous one without any, and a bot
    /// seat takes `bots[seat]` (empty for a client's seat). Returns the commands in force, by
    /// seat, normalised; tickBytes then gives each client its messages.
    const std::vector<std::string>& confirm(const std::vector<std::optional<std::string>>& bots);
    /// The messages of the tick just confirmed for the client in `seat`: the changes (`k`),
    /// then `t` with its margin.
    std::string tickBytes(std::size_t seat) const;

    /// The client of `seat` is gone: its command becomes `___` at the next confirmation, and
    /// what it sent ahead is forgotten.
    void leave(std::size_t seat);
    /// Rejoin: the client of `seat` lost its connection and may come back. Until it does (or
    /// leave() gives the seat up), the seat's command is `___` and what it sent ahead is
    /// forgotten; it is not silent.
    void hold(std::size_t seat);
    /// Rejoin: the client of a held seat is back at `now`.
    void rejoin(std::size_t seat, Clock::time_point now);
    /// Every command change confirmed so far, in tick order: the match from the start.
    const std::vector<fast::HistoryChange>& history() const { return history_; }

    /// The relay's own world digest at `tick` (after its step, before its commands), kept to
    /// compare the clients' reports with; only multiples of fast::digestPeriod are kept.
    void digest(std::int64_t tick, std::uint64_t value);
    /// Notes that the client of `seat` spoke (a message handled elsewhere: chat, round trips).
    void heard(std::size_t seat, Clock::time_point now) { seats_.at(seat).heard = now; }
    /// Seats of clients that have said nothing since `since` or earlier (for the silence rule).
    std::vector<std::size_t> silentSince(Clock::time_point since) const;

  private:
    struct Waiting {
        std::array<char, 3> command{};
        Clock::time_point arrived;
    };
    struct Seat {
        std::map<std::int64_t, Waiting> waiting;  ///< by tick tag
        std::string command{idleCommand};         ///< in force since the last confirmation
        std::optional<std::int64_t> margin;       ///< ms, of the command taken at the last one
        Clock::time_point heard;                  ///< its last message
        Clock::time_point pingWindow;             ///< start of the second pings are counted in
        std::int32_t pings = 0;                   ///< answered within that second
        bool desynced = false;  ///< its reports differ; said once until one agrees again
        bool gone = false;
        bool held = false;  ///< lost its connection; may rejoin
    };

    Reaction command(Seat& seat, const fast::CommandMsg& message, Clock::time_point now);
    Reaction report(Seat& seat, const fast::DigestMsg& message);
    Reaction ping(Seat& seat, const fast::PingMsg& message, Clock::time_point now);

    Clock::time_point start_;
    std::chrono::milliseconds tick_;
    std::int64_t confirmed_ = 0;
    std::vector<Seat> seats_;
    std::vector<std::string> commands_;  ///< returned by confirm
    std::string changes_;                ///< the `k` messages of the tick just confirmed
    std::vector<fast::HistoryChange> history_;  ///< every change, for rejoins
    /// The relay's digests, a ring by (tick / digestEvery) % keptDigests.
    std::array<std::optional<std::pair<std::int64_t, std::uint64_t>>, fast::keptDigests> digests_{};
};

}  // namespace brallo::relay
