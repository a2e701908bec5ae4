// A fast match from the client's side, one frame at a time: reads what the relay sent, confirms
// its ticks, simulates and sends the own ticks the time sync calls for, pings, and reports
// digests. Reads the caller's clock readings only. Shared by the window client and the bot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "brallo/fast/connection.h"
#include "brallo/fast/predictor.h"
#include "brallo/fast/rejoin.h"
#include "brallo/fast/roster.h"
#include "brallo/fast/timesync.h"

namespace brallo::fast {

/// What the net graph shows.
struct MatchStats {
    SyncStats sync;
    RollbackStats rollback;
    int64_t confirmedTick = 0;
    int64_t presentTick = 0;
    int64_t ticksAhead = 0;  ///< presentTick - confirmedTick
};

class Match {
  public:
    /// The own command for the next tick, from the predicted world before that tick's step.
    using CommandSource = std::function<std::string(const game::World& predicted)>;

    /// Most messages read in one frame, so that a flood cannot hold a frame forever.
    static constexpr int maxMessagesPerFrame = 100'000;

    /// `world`: set up and loaded, before tick 1. `nowUs`: when "mode fast" arrived (the
    /// relay's clock started about then).
    Match(Connection& relay, game::World world, int64_t tickMs, int64_t nowUs);
    /// A match caught up by a rejoin (rejoin.h): `predictor` holds the confirmed ticks so far.
    Match(Connection& relay, Predictor predictor, int64_t tickMs, int64_t nowUs);

    /// Sees the confirmed world of each tick between its step and its commands, in tick order.
    void onConfirmedStep(Predictor::AfterStep afterStep) { afterStep_ = std::move(afterStep); }

    /// Reads no message after the one that confirms `tick` (a client that leaves after it).
    void stopAfter(int64_t tick) { stopAfter_ = tick; }

    /// One frame: reads every message that has arrived, re-simulates after a wrong prediction,
    /// simulates and sends the ticks that are due, sends a ping when one is due. Returns true
    /// when the predicted world changed. Throws ProtocolError on a message that breaks the
    /// protocol, and what the connection throws (the end of the match among them).
    bool frame(int64_t nowUs, const CommandSource& source);

    /// When the last message of the relay was read (the construction's time before the first).
    int64_t lastHeardUs() const { return lastHeardUs_; }

    /// Microseconds until the next own tick is due.
    int64_t usUntilNextTick() const { return sync_.usUntilNextTick(); }

    const game::World& predicted() const { return predictor_.predicted(); }
    const game::World& confirmed() const { return predictor_.confirmed(); }
    int64_t confirmedTick() const { return predictor_.confirmedTick(); }
    MatchStats stats() const;

    Predictor& predictorForTest() { return predictor_; }

    /// The seat token of the relay's last `seat` message (version 2): what a rejoin sends.
    const std::optional<std::string>& seatToken() const { return seatToken_; }
    void setSeatToken(std::string token) { seatToken_ = std::move(token); }
    // --- People (fast protocol version 2) ---

    /// The relay speaks version 2: its `n`, `m` and `r` messages fill roster(), and the own
    /// round trip goes out every roundTripEveryUs.
    void enablePeople();
    /// Nothing until enablePeople().
    const std::optional<Roster>& roster() const { return roster_; }
    /// Sends a chat line; false (nothing sent) without people or for a line chatProblem refuses.
    bool say(std::string_view text);
    static constexpr int64_t roundTripEveryUs = 1'000'000;

  private:
    /// Handles one message of the relay.
    void handle(std::string_view text, int64_t nowUs);
    /// Sends the own round trip when one is due (people only).
    void reportRoundTrip(int64_t nowUs);

    Connection& relay_;
    Predictor predictor_;
    TimeSync sync_;
    Predictor::AfterStep afterStep_;
    std::optional<int64_t> stopAfter_;
    std::optional<std::string> seatToken_;
    int64_t lastHeardUs_ = 0;
    std::optional<Roster> roster_;
    int64_t nextRoundTripUs_ = 0;
};

}  // namespace brallo::fast
