// The window's size and the clipped painting the world drawing and the HUD share: fill a
// rectangle, copy a picture, the colour of a player and the own player. Called by draw() and
// drawHUD(), and by the main loop for the camera's player.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "brallo/game/world.h"

namespace brallo {

/// The colour of player `index`: (200 + 173 i, 213 i, 115 + 189 i), each modulo 256, so it
/// repeats every 256 players.
game::Color colorOf(uint32_t index);

/// The own player, world.players[world.myself]; throws game::GameError when there is none.
const game::Player& ownPlayer(const game::World& world);

namespace window {

inline constexpr int64_t width = 800;
inline constexpr int64_t height = 600;

/// Fills the rectangle (x, y, w, h), given in window pixels, in `color`. Only its part inside the
/// window is passed to the renderer, so coordinates far outside the int range of SDL are fine;
/// an empty or wholly outside rectangle draws nothing.
void fill(SDL_Renderer* display, game::Color color, int64_t x, int64_t y, int64_t w, int64_t h);

/// Copies `picture` whole and unscaled with its top-left at (x, y). Its size is always queried
/// (a bad texture raises oskasdl::SDLException); the copy is left out only when no pixel of it
/// could land in the window.
void copy(SDL_Renderer* display, SDL_Texture* picture, int64_t x, int64_t y);

}  // namespace window

}  // namespace brallo
