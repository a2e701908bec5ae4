/*
 * Paints a black band nine scale-3 cells tall across the window, then white text centred on it,
 * two cells below its top.
 */
#include "brallo/draw/banner.h"

#include "brallo/draw/text.h"
#include "brallo/draw/window.h"

namespace brallo {

void drawBanner(SDL_Renderer* display, std::string_view text, int64_t y) {
    constexpr int scale = 3;
    constexpr int64_t windowWidth = 800;
    window::fill(display, {0, 0, 0}, 0, y, windowWidth, 9 * scale);
    const int64_t width = textWidth(text, scale);
    drawText(display, text, (windowWidth - width) / 2, y + 2 * scale, scale, {255, 255, 255});
}

}  // namespace brallo
