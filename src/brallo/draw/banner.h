// A line of text across the window for the client's notices ("Connection lost; rejoining..."):
// a dark band with the text in the pixel font (brallo/draw/text.h). Called by the window
// client's fast loop.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

namespace brallo {

/// A dark band across the 800-pixel window at height `y` with `text` centred on it.
void drawBanner(SDL_Renderer* display, std::string_view text, int64_t y);

}  // namespace brallo
