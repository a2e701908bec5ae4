/*
 * Draws the band at the bottom of the viewer's window: tick and match time on the left, the
 * followed player, speed and state on the right, and below them a track with the played part
 * shaded, match events marked and a cursor at the current tick. xOfTick and tickAt map ticks to
 * pixels along the track and back.
 */
#include "view/core/timeline.h"

#include <algorithm>
#include <utility>

#include "brallo/draw/window.h"
#include "view/core/pixel_font.h"

namespace brallo::view {

namespace {

constexpr game::Color bandColor{24, 24, 28};
constexpr game::Color trackColor{70, 70, 78};
constexpr game::Color playedColor{140, 140, 150};
constexpr game::Color textColor{230, 230, 230};
constexpr game::Color decisionColor{255, 215, 0};
constexpr game::Color faultColor{255, 40, 40};
constexpr game::Color cursorColor{255, 255, 255};

}  // namespace

std::string matchTime(int64_t tick) {
    // A tick lasts 16 ms: tick 1234 is 19744 ms, shown as 0:19.74; minutes are not capped at 59.
    const int64_t ms = tick * 16;
    const int64_t hundredths = ms / 10 % 100;
    const int64_t seconds = ms / 1000 % 60;
    const int64_t minutes = ms / 60000;
    std::string text = std::to_string(minutes);
    // Seconds and hundredths always take two digits each, after ':' and '.'.
    for (const auto& [sign, value] : {std::pair{':', seconds}, std::pair{'.', hundredths}}) {
        text.push_back(sign);
        text.push_back(static_cast<char>('0' + value / 10));
        text.push_back(static_cast<char>('0' + value % 10));
    }
    return text;
}

std::string speedText(int32_t speedQuarters) {
    std::string text = speedQuarters < 4 ? "x1/" : "x";
    // Below x1 the speed shows as a fraction of four quarters: 2 gives x1/2, 1 gives x1/4 and 0 is
    // treated as 1; from 4 up only whole multiples, so 6 shows x1.
    text += std::to_string(speedQuarters < 4 ? 4 / std::max(1, speedQuarters) : speedQuarters / 4);
    return text;
}

int64_t xOfTick(int64_t tick, int64_t lastTick) {
    // A record with no ticks puts everything at the left edge and avoids dividing by zero.
    if (lastTick <= 0) return timeline::left;
    tick = std::clamp<int64_t>(tick, 0, lastTick);
    // Tick 0 lands on the first pixel and lastTick on the last, width minus 1 pixels further on.
    return timeline::left + tick * (timeline::width - 1) / lastTick;
}

std::optional<int64_t> tickAt(int64_t x, int64_t y, int64_t lastTick) {
    // Only points in the band from timeline::top down answer; x is clamped to the track, so a
    // click past either end picks the first or last tick.
    if (y < timeline::top || y >= 600) return std::nullopt;
    const int64_t along = std::clamp<int64_t>(x - timeline::left, 0, timeline::width - 1);
    // Adding half the divisor rounds to the nearest tick rather than down.
    return (along * lastTick + (timeline::width - 1) / 2) / (timeline::width - 1);
}

void drawTimeline(SDL_Renderer* display, const playback::Playback& playback,
                  const TimelineStatus& status) {
    using namespace timeline;
    const int64_t last = playback.lastTick();
    window::fill(display, bandColor, 0, top, 800, 600 - top);

    const std::string left = "tick " + std::to_string(status.tick) + "/" + std::to_string(last) +
                             "  " + matchTime(status.tick) + "/" + matchTime(last);
    drawText(display, left, timeline::left, top + 6, 2, textColor);
    std::string right =
        "player " + std::to_string(status.player) + "  " + speedText(status.speedQuarters);
    if (status.paused) right += "  paused";
    if (status.live) right += "  live";
    drawText(display, right, timeline::left + width - textWidth(right, 2), top + 6, 2, textColor);

    window::fill(display, trackColor, timeline::left, trackY, width, trackH);
    const int64_t cursor = xOfTick(status.tick, last);
    // The played part runs from the left edge to the cursor.
    window::fill(display, playedColor, timeline::left, trackY, cursor - timeline::left, trackH);
    for (const playback::Event& e : playback.events()) {
        const int64_t x = xOfTick(e.tick, last);
        // Kills are thin marks in the player's colour; every other event is a taller gold bar
        // reaching over the track.
        if (e.kind == playback::Event::Kind::kill) {
            window::fill(display, colorOf(static_cast<uint32_t>(e.player)), x, markY, 2, markH);
        } else {
            window::fill(display, decisionColor, x - 1, markY - 4, 4, markH + 4 + trackH);
        }
    }
    if (status.faultTick) {
        window::fill(display, faultColor, xOfTick(*status.faultTick, last) - 1, markY - 4, 3,
                     markH + 4 + trackH);
    }
    // The cursor is drawn last so it stays on top of the marks.
    window::fill(display, cursorColor, cursor - 1, markY, 3, markH + trackH + 4);
}

}  // namespace brallo::view
