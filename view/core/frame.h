// One frame of a recorded match as a client showed it: the window cleared to the map's colour,
// then the client's own world drawing from the followed player's camera, with that player's HUD
// and end picture. Used by the viewer's window and its export.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "brallo/draw/textures.h"
#include "brallo/playback/playback.h"

namespace brallo::view {

/// Draws `state` as player `player`'s client drew it (the world is set to that client's view
/// first). `nowMs` only decides the blink of a bar one point short of winning.
void drawFrame(SDL_Renderer* display, const playback::Playback& playback, playback::State& state,
               int32_t player, const Textures& textures, uint32_t nowMs);

}  // namespace brallo::view
