// A tiny pixel font of filled squares, 3 by 5 cells: every printable ASCII character, and one
// mark for each other UTF-8 character. Draws through the window primitives; used by the fast
// client's names, chat and scoreboard and by the viewer's timeline and overlays.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

#include "brallo/game/world.h"

namespace brallo {

/// Draws `text` with its top-left at (x, y), each cell `scale` pixels; a character takes 4 cells
/// of width. A byte sequence that is not printable ASCII counts as one character per UTF-8 code
/// point and shows a small box. Returns the x just after the last character.
int64_t drawText(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
                 game::Color color);

/// Width in pixels of `text` at `scale`.
int64_t textWidth(std::string_view text, int scale);

/// The first characters of `text` (whole UTF-8 code points) that fit `pixels` at `scale`.
std::string_view fitText(std::string_view text, int64_t pixels, int scale);

}  // namespace brallo
