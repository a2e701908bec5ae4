// The fast client's clock: how many ticks to simulate ahead in each frame so that the own
// command for a tick reaches the relay a little before the tick's deadline. Reads the caller's
// clock readings, the margins of `t` messages and the ping answers; never the real clock.
// Called by the fast session driver and the tests (with simulated clocks).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace brallo::fast {

struct SyncStats {
    std::optional<int64_t> rttUs;  ///< smoothed round trip; nothing before the first answer
    int64_t jitterUs = 0;          ///< mean deviation of the round trip
    int64_t marginUs = 0;          ///< smoothed margin the relay reports
    int64_t marginSpreadUs = 0;    ///< mean deviation of the margins from the smoothed one
    int64_t targetMarginUs = 0;    ///< what the pace aims the margin at
    int64_t pacePermille = 1000;   ///< 1000: one tick per tick length
    int64_t jumps = 0;             ///< times it ran ahead at once after late commands
};

class TimeSync {
  public:
    /// Ping interval: a few a second, well under the relay's limit.
    static constexpr int64_t pingIntervalUs = 250'000;
    /// Most ticks simulated in one frame when catching up.
    static constexpr int64_t maxTicksPerFrame = 16;
    /// Never further ahead of the confirmed stream than this (the relay refuses 256).
    static constexpr int64_t maxLead = 200;
    /// The target margin is this many times the margins' mean deviation (about two and a half
    /// standard deviations of a normal spread; all of a uniform one), and at least a quarter
    /// tick.
    static constexpr int64_t spreadsInTarget = 3;

    TimeSync(int64_t tickMs, int64_t nowUs);

    /// The ticks to simulate in this frame, given the present and confirmed ticks: the time
    /// since the last call at the current pace, plus any catching up, within the limits.
    int64_t ticksToRun(int64_t nowUs, int64_t presentTick, int64_t confirmedTick);
    /// Microseconds until the next tick falls due at the current pace (0 when one is due).
    int64_t usUntilNextTick() const;

    /// The margin (ms) the relay reported in `t<tick> <m>` for the own command it took there.
    /// `presentTick` is the client's present tick at the moment it reads it.
    void onMargin(int64_t tick, int64_t marginMs);

    /// The ping to send now, if one is due: its number.
    std::optional<int64_t> pingDue(int64_t nowUs);
    /// The answer `q<n>`; unknown numbers are ignored.
    void onPong(int64_t n, int64_t nowUs);

    const SyncStats& stats() const { return stats_; }

  private:
    void updatePace();
    int64_t targetUs() const;

    int64_t tickUs_;
    int64_t lastUs_;
    /// Time accumulated toward the next tick, in microseconds times permille.
    int64_t accumulated_ = 0;
    int64_t pendingJump_ = 0;
    /// Margins of ticks up to this one were caused before the last jump, and are ignored.
    int64_t ignoreUntilTick_ = 0;
    int64_t lastPresent_ = 0;
    bool haveMargin_ = false;
    int64_t nextPingUs_;
    int64_t nextPing_ = 0;
    std::deque<std::pair<int64_t, int64_t>> pingsOut_;  ///< number, time sent
    SyncStats stats_;
};

}  // namespace brallo::fast
