#include "brallo/draw/banner.h"

#include <array>

#include "brallo/draw/window.h"

namespace brallo {
namespace {

struct Glyph {
    char c;
    std::array<uint8_t, 5> rows;  // 3 bits per row, the high bit on the left
};

constexpr Glyph glyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},  {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}},  {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}},  {'.', {0, 0, 0, 0, 2}},
    {';', {0, 2, 0, 2, 4}}, {',', {0, 0, 0, 2, 4}}, {'!', {2, 2, 2, 0, 2}},  {'?', {7, 1, 2, 0, 2}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'\'', {2, 2, 0, 0, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'-', {0, 0, 7, 0, 0}}, {'+', {0, 2, 7, 2, 0}}, {'a', {0, 7, 1, 7, 7}},  {'b', {4, 7, 5, 5, 7}},
    {'c', {0, 7, 4, 4, 7}}, {'d', {1, 7, 5, 5, 7}}, {'e', {0, 7, 7, 4, 7}},  {'f', {3, 2, 7, 2, 2}},
    {'g', {0, 7, 5, 7, 3}}, {'h', {4, 7, 5, 5, 5}}, {'i', {2, 0, 2, 2, 2}},  {'j', {1, 0, 1, 1, 6}},
    {'k', {4, 5, 6, 5, 5}}, {'l', {6, 2, 2, 2, 7}}, {'m', {0, 7, 7, 5, 5}},  {'n', {0, 6, 5, 5, 5}},
    {'o', {0, 7, 5, 5, 7}}, {'p', {0, 7, 5, 7, 4}}, {'q', {0, 7, 5, 7, 1}},  {'r', {0, 7, 4, 4, 4}},
    {'s', {0, 7, 6, 1, 7}}, {'t', {4, 7, 4, 4, 7}}, {'u', {0, 5, 5, 5, 7}},  {'v', {0, 5, 5, 5, 2}},
    {'w', {0, 5, 5, 7, 7}}, {'x', {0, 5, 2, 5, 0}}, {'y', {0, 5, 7, 1, 7}},  {'z', {0, 7, 1, 4, 7}},
};

const Glyph* glyphOf(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Glyph& g : glyphs)
        if (g.c == c) return &g;
    return nullptr;
}

}  // namespace

int64_t pixelTextWidth(std::string_view text, int scale) {
    return static_cast<int64_t>(text.size()) * 4 * scale;
}

int64_t drawPixelText(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
                      game::Color color) {
    for (char c : text) {
        if (const Glyph* g = glyphOf(c)) {
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (g->rows[static_cast<std::size_t>(row)] & (4 >> col))
                        window::fill(display, color, x + col * scale, y + row * scale, scale,
                                     scale);
        }
        x += 4 * scale;
    }
    return x;
}

void drawBanner(SDL_Renderer* display, std::string_view text, int64_t y) {
    constexpr int scale = 3;
    constexpr int64_t windowWidth = 800;
    window::fill(display, {0, 0, 0}, 0, y, windowWidth, 9 * scale);
    const int64_t width = pixelTextWidth(text, scale);
    drawPixelText(display, text, (windowWidth - width) / 2, y + 2 * scale, scale, {255, 255, 255});
}

}  // namespace brallo
