// Drawing of one frame: the parallax backgrounds, the level picture, the players with their eyes,
// the things and then the HUD. Reads the world and the textures and changes neither; called once
// per pass by the main loop after adjustCam.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "brallo/draw/textures.h"
#include "brallo/game/world.h"

namespace brallo {

/// Draws the world as seen from `cam` (the world point at the window's top-left), then the HUD.
/// Throws game::GameError when world.myself is not an index of world.players, and
/// oskasdl::SDLException when a picture cannot be queried or copied.
void draw(SDL_Renderer* display, game::Vec<int32_t> cam, const game::World& world,
          const Textures& textures, uint32_t nowMs);

}  // namespace brallo
