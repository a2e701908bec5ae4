// The viewer's timeline along the bottom edge of the window: a track with the position, a mark
// for every kill (in the killer's colour) and for the decision, the tick and the match time, the
// speed, whom the view follows and a pause sign. Also maps a click on it to a tick.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>

#include "brallo/playback/playback.h"

namespace brallo::view {

namespace timeline {
inline constexpr int64_t top = 556;  ///< the band covers y 556..599
inline constexpr int64_t left = 10;  ///< the track runs from x 10 to x 789
inline constexpr int64_t width = 780;
inline constexpr int64_t trackY = 588, trackH = 6;
inline constexpr int64_t markY = 576, markH = 12;
}  // namespace timeline

/// What the band shows besides the playback's marks.
struct TimelineStatus {
    int64_t tick = 0;
    int32_t player = 0;
    int32_t speedQuarters = 4;  ///< 1: a quarter of real time ... 64: 16 times
    bool paused = false;
    std::optional<int64_t> faultTick;  ///< where the record or the playback breaks off
    bool live = false;                 ///< following a live match's newest tick
};

/// "0:00.00" style match time of `tick` (16 ms a tick): minutes, seconds and hundredths.
std::string matchTime(int64_t tick);
/// "x1/4", "x1/2", "x1", "x2" ... "x16".
std::string speedText(int32_t speedQuarters);

void drawTimeline(SDL_Renderer* display, const playback::Playback& playback,
                  const TimelineStatus& status);

/// The x of `tick` on the track.
int64_t xOfTick(int64_t tick, int64_t lastTick);
/// The tick a click at (x, y) asks for; nullopt when the click is not on the band.
std::optional<int64_t> tickAt(int64_t x, int64_t y, int64_t lastTick);

}  // namespace brallo::view
