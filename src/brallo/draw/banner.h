// A line of text across the window for the client's notices ("Connection lost; rejoining..."):
// a dark band with the text in a tiny pixel font (3 by 5 cells, lower-case letters, digits and a
// few signs; upper case is drawn as lower case). Called by the window client's fast loop.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

#include "brallo/game/world.h"

namespace brallo {

/// Draws `text` with its top-left at (x, y), each cell `scale` pixels; characters without a
/// glyph leave a blank. Returns the x just after the last character.
int64_t drawPixelText(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
                      game::Color color);

/// Width in pixels of `text` at `scale`.
int64_t pixelTextWidth(std::string_view text, int scale);

/// A dark band across the 800-pixel window at height `y` with `text` centred on it.
void drawBanner(SDL_Renderer* display, std::string_view text, int64_t y);

}  // namespace brallo
