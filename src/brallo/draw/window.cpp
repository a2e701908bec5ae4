#include "brallo/draw/window.h"

#include <algorithm>
#include <string>

#include "oskasdl/video.h"

namespace brallo {

game::Color colorOf(uint32_t index) {
    // Unsigned arithmetic wraps modulo 2^32, a multiple of 256, so the low byte is exact.
    return {static_cast<uint8_t>(200u + 173u * index), static_cast<uint8_t>(213u * index),
            static_cast<uint8_t>(115u + 189u * index)};
}

const game::Player& ownPlayer(const game::World& world) {
    if (world.myself < 0 || static_cast<size_t>(world.myself) >= world.players.size()) {
        throw game::GameError("own player " + std::to_string(world.myself) +
                              " is not in the player table");
    }
    return world.players[static_cast<size_t>(world.myself)];
}

namespace window {

void fill(SDL_Renderer* display, game::Color color, int64_t x, int64_t y, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return;  // the software renderer would still paint a line
    // Clip before narrowing to SDL's ints (and its floats): pixels outside never show anyway.
    // Every term stays far from the int64 range: callers pass 32-bit values times small factors.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, width);
    const int64_t y1 = std::min<int64_t>(y + h, height);
    if (x0 >= x1 || y0 >= y1) return;
    oskasdl::setColor(display, {color.r, color.g, color.b});
    oskasdl::fillRect(display, SDL_Rect{static_cast<int>(x0), static_cast<int>(y0),
                                        static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)});
}

void copy(SDL_Renderer* display, SDL_Texture* picture, int64_t x, int64_t y) {
    const int64_t w = oskasdl::width(picture);
    const int64_t h = oskasdl::height(picture);
    if (x >= width || y >= height || x + w <= 0 || y + h <= 0) return;
    // Overlapping the window bounds x and y to (-w, 800) and (-h, 600), so they fit an int.
    oskasdl::renderCopy(display, picture, static_cast<int>(x), static_cast<int>(y));
}

}  // namespace window

}  // namespace brallo
