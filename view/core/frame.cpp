/*
 * Turns the world to the followed player's view, clears the whole 800 by 600 area to the map's
 * background colour, then draws the world through that player's camera; state.cams.at throws when
 * that player has no camera.
 */
#include "view/core/frame.h"

#include "brallo/draw/draw.h"
#include "oskasdl/video.h"

namespace brallo::view {

void drawFrame(SDL_Renderer* display, const playback::Playback& playback, playback::State& state,
               int32_t player, const Textures& textures, uint32_t nowMs) {
    playback.viewAs(state.world, player);
    const game::Color bg = playback.bgColor();
    oskasdl::fillRect(oskasdl::setColor(display, {bg.r, bg.g, bg.b}), SDL_Rect{0, 0, 800, 600});
    draw(display, state.cams.at(static_cast<std::size_t>(player)), state.world, textures, nowMs);
}

}  // namespace brallo::view
