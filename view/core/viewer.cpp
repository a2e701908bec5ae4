/*
 * Viewer keeps the shown State, which it moves through the playback, together with the follow,
 * pause, speed and timeline settings. handle turns SDL events into calls of the public actions,
 * pass turns wall-clock milliseconds into ticks, and draw renders the frame, names, chat and
 * timeline. Each action writes one line to the actions stream. Watching live, live_ stays set
 * while following_ switches on and off as the view reaches or leaves the newest tick; following()
 * needs both.
 */
#include "view/core/viewer.h"

#include <algorithm>
#include <ostream>

#include "brallo/draw/people.h"
#include "brallo/draw/window.h"
#include "view/core/frame.h"
#include "view/core/timeline.h"

namespace brallo::view {

// The player is clamped into 0..players-1, so drawPeople's cams.at gets a valid index; the view
// starts at tick 0.
Viewer::Viewer(const playback::Playback& playback, int32_t player, std::optional<int64_t> faultTick,
               std::ostream& actions)
    : playback_(playback),
      actions_(actions),
      state_(playback.at(0)),
      player_(std::clamp(player, 0, playback.players() - 1)),
      faultTick_(faultTick) {}

void Viewer::handle(const SDL_Event& event) {
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
        // With the timeline hidden a click is ignored, so clicks on the picture never seek.
        if (!timelineShown_) return;
        if (auto tick = tickAt(event.button.x, event.button.y, playback_.lastTick())) seek(*tick);
        return;
    }
    if (event.type != SDL_KEYDOWN) return;
    const SDL_Keycode key = event.key.keysym.sym;
    if (key == SDLK_TAB) {
        follow((player_ + 1) % playback_.players());
    } else if (key >= SDLK_1 && key <= SDLK_9) {
        // Keys 1 to 9 mean players 0 to 8; follow ignores a number the match does not have.
        follow(static_cast<int32_t>(key - SDLK_1));
    } else if (key == SDLK_SPACE) {
        togglePause();
    } else if (key == SDLK_PLUS || key == SDLK_EQUALS || key == SDLK_KP_PLUS) {
        faster();
    } else if (key == SDLK_MINUS || key == SDLK_KP_MINUS) {
        slower();
    } else if (key == SDLK_LEFT) {
        // seekStepTicks is 312 ticks; seek clamps, so Left at tick 100 lands on 0.
        seek(tick() - seekStepTicks);
    } else if (key == SDLK_RIGHT) {
        seek(tick() + seekStepTicks);
    } else if (key == SDLK_HOME) {
        seek(0);
    } else if (key == SDLK_END) {
        seek(playback_.lastTick());
    } else if (key == SDLK_h) {
        toggleTimeline();
    }
}

void Viewer::follow(int32_t player) {
    if (player < 0 || player >= playback_.players()) return;
    player_ = player;
    actions_ << "follow " << player_ << std::endl;
}

void Viewer::goLive() {
    live_ = true;
    following_ = true;
    actions_ << "live" << std::endl;
}

void Viewer::seek(int64_t tick) {
    tick = std::clamp<int64_t>(tick, 0, playback_.lastTick());
    // Following resumes only for a seek to the newest tick in a live, playing view, such as End;
    // any other seek stops it.
    following_ = live_ && !paused_ && tick >= playback_.lastTick();
    playback_.advance(state_, tick);
    // The leftover clock fraction is dropped so play continues exactly from the tick sought.
    clock_ = 0;
    actions_ << "seek " << state_.tick << std::endl;
}

void Viewer::togglePause() {
    paused_ = !paused_;
    following_ = false;  // after a pause the view plays on from where it stood
    clock_ = 0;
    actions_ << (paused_ ? "paused" : "playing") << std::endl;
}

void Viewer::faster() {
    // Doubles 4, 8, 16, 32, 64 and stops at 64; slower halves 4, 2, 1, and max keeps 1/2 = 0 from
    // going below 1.
    speedQuarters_ = std::min(speedQuarters_ * 2, fastestQuarters);
    actions_ << "speed " << speedText(speedQuarters_) << std::endl;
}

void Viewer::slower() {
    speedQuarters_ = std::max(speedQuarters_ / 2, slowestQuarters);
    actions_ << "speed " << speedText(speedQuarters_) << std::endl;
}

void Viewer::toggleTimeline() {
    timelineShown_ = !timelineShown_;
    actions_ << (timelineShown_ ? "timeline shown" : "timeline hidden") << std::endl;
}

void Viewer::pass(uint32_t ms) {
    const int64_t newest = playback_.lastTick();
    if (paused_) return;
    // At the newest tick there is nothing to play: a live view follows again, and the clock is
    // cleared so waiting time cannot build up into a jump later.
    if (state_.tick >= newest) {
        following_ = live_;
        clock_ = 0;
        return;
    }
    const int64_t behind = newest - state_.tick;
    // After a stall that leaves it, say, 300 ticks behind (more than liveJumpTicks), a following
    // view jumps straight to the newest tick instead of replaying.
    if (following_ && behind > liveJumpTicks) {
        playback_.advance(state_, newest);
        clock_ = 0;
        return;
    }
    // A tick is 16 ms at speed 1, that is 64 millisecond-quarters.
    const uint64_t quarters =
        static_cast<uint64_t>(speedQuarters_) * (following_ && behind > liveCatchUpTicks ? 2 : 1);
    // At x1 (4 quarters) a 16 ms frame adds 64, one tick; at x1/4 it adds 16, so one tick every
    // fourth frame, with the remainder kept in clock_. Following more than 30 ticks behind doubles
    // this.
    clock_ += uint64_t{ms} * quarters;
    const auto ticks = static_cast<int64_t>(clock_ / 64);
    clock_ %= 64;
    if (ticks > 0) playback_.advance(state_, state_.tick + ticks);
    // Catching up with the newest tick by playing also resumes following in a live view.
    if (live_ && state_.tick >= newest) following_ = true;
}

void Viewer::draw(SDL_Renderer* display, const Textures& textures, uint32_t nowMs) {
    drawFrame(display, playback_, state_, player_, textures, nowMs);
    drawPeople(display);
    if (timelineShown_) {
        drawTimeline(display, playback_,
                     {state_.tick, player_, speedQuarters_, paused_, faultTick_, following()});
    }
}

// The names above the players (a record of version 4 has them) and the chat lines of the last
// chatShownTicks up to the tick shown, at the bottom, above the timeline when it is shown.
void Viewer::drawPeople(SDL_Renderer* display) const {
    const std::vector<std::string>& names = playback_.names();
    // Names are drawn only when at least one player has a non-empty name.
    if (std::any_of(names.begin(), names.end(), [](const auto& n) { return !n.empty(); }))
        drawNames(display, state_.cams.at(static_cast<std::size_t>(player_)), state_.world, names);
    std::vector<ShownChat> lines;
    for (const record::RecordedChat& line : playback_.chat()) {
        // A line shows from its own tick for chatShownTicks: one sent at tick 100 shows for ticks
        // 100 to 599.
        if (line.tick > state_.tick || line.tick + chatShownTicks <= state_.tick) continue;
        const auto p = static_cast<std::size_t>(line.player);
        // A player without a name, or beyond the names list, shows as "player N".
        const std::string who = p < names.size() && !names[p].empty()
                                    ? names[p]
                                    : "player " + std::to_string(line.player);
        lines.push_back({line.player, who, line.text});
    }
    if (!lines.empty())
        drawChat(display, lines, std::nullopt, timelineShown_ ? window::height - timeline::top : 0);
}

}  // namespace brallo::view
