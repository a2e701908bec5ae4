// The interactive viewer of a record: which tick is shown and whom it follows, paused or playing
// at which speed, the timeline shown or hidden; keys and clicks change these, the clock moves
// the tick. Every change prints one line ("follow 2", "speed x4", "seek 312", ...) so a script
// or test can follow what the window does. Window-free: the main loop feeds it events and time.
// Watching live, the playback grows between frames and the view keeps up with it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "brallo/draw/textures.h"
#include "brallo/playback/playback.h"
#include "view/core/timeline.h"

namespace brallo::view {

/// A seek by Left or Right: five seconds of 16 ms ticks.
inline constexpr int64_t seekStepTicks = 5000 / 16;
inline constexpr int32_t slowestQuarters = 1, fastestQuarters = 64;
/// Live: how far behind the newest tick the view may fall before it plays at twice the speed,
/// and before it jumps to the newest tick (after a late join, a stall of the window).
inline constexpr int64_t liveCatchUpTicks = 30, liveJumpTicks = 250;

class Viewer {
  public:
    Viewer(const playback::Playback& playback, int32_t player, std::optional<int64_t> faultTick,
           std::ostream& actions);

    /// Acts on a key press, a click or anything else (ignored).
    void handle(const SDL_Event& event);
    /// Lets `ms` milliseconds of wall-clock time pass: while playing, the tick moves on at
    /// 62.5 ticks a second times the speed, and stops at the last tick. Following a live match,
    /// it keeps close behind the newest tick received: a little faster when it falls behind,
    /// and straight to it when far behind.
    void pass(uint32_t ms);

    /// Makes this the view of a live match: the playback grows while watched, the view starts
    /// following its newest tick, and End (or playing up to it) follows it again.
    void goLive();
    /// Marks where the record or the live stream breaks off.
    void setFault(int64_t tick) { faultTick_ = tick; }
    void draw(SDL_Renderer* display, const Textures& textures, uint32_t nowMs);

    void follow(int32_t player);
    void seek(int64_t tick);
    void togglePause();
    void faster();
    void slower();
    void toggleTimeline();

    int64_t tick() const { return state_.tick; }
    int32_t player() const { return player_; }
    bool paused() const { return paused_; }
    int32_t speedQuarters() const { return speedQuarters_; }
    bool timelineShown() const { return timelineShown_; }
    bool following() const { return live_ && following_; }
    const playback::State& state() const { return state_; }

    /// Chat lines show this many ticks (8 seconds) after theirs.
    static constexpr int64_t chatShownTicks = 500;

  private:
    void drawPeople(SDL_Renderer* display) const;

    const playback::Playback& playback_;
    std::ostream& actions_;
    playback::State state_;
    int32_t player_ = 0;
    bool paused_ = false;
    int32_t speedQuarters_ = 4;
    bool timelineShown_ = true;
    uint64_t clock_ = 0;  ///< milliseconds times quarters not yet turned into ticks
    std::optional<int64_t> faultTick_;
    bool live_ = false;
    bool following_ = false;  ///< live: keeping up with the newest tick
};

}  // namespace brallo::view
