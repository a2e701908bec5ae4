// A tiny pixel font of filled squares for the viewer's timeline: digits, a few lower-case
// letters and signs, 3 by 5 cells. Draws through the window primitives of the drawing library.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

#include "brallo/game/world.h"

namespace brallo::view {

/// Draws `text` with its top-left at (x, y), each cell `scale` pixels; characters without a
/// glyph leave a blank. Returns the x just after the last character.
int64_t drawText(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
                 game::Color color);

/// Width in pixels of `text` at `scale`.
int64_t textWidth(std::string_view text, int scale);

}  // namespace brallo::view
