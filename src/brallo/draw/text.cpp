#include "brallo/draw/text.h"

#include <algorithm>
#include <array>

#include "brallo/draw/window.h"

namespace brallo {

namespace {

/// Rows of 3 bits, the high bit on the left; indexed by character - ' '.
constexpr std::array<std::array<uint8_t, 5>, 95> ascii = {{
    {0, 0, 0, 0, 0},  // space
    {2, 2, 2, 0, 2},  // !
    {5, 5, 0, 0, 0},  // "
    {5, 7, 5, 7, 5},  // #
    {3, 6, 2, 3, 6},  // $
    {5, 1, 2, 4, 5},  // %
    {2, 5, 2, 5, 3},  // &
    {2, 2, 0, 0, 0},  // '
    {1, 2, 2, 2, 1},  // (
    {4, 2, 2, 2, 4},  // )
    {0, 5, 2, 5, 0},  // *
    {0, 2, 7, 2, 0},  // +
    {0, 0, 0, 2, 4},  // ,
    {0, 0, 7, 0, 0},  // -
    {0, 0, 0, 0, 2},  // .
    {1, 1, 2, 4, 4},  // /
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {0, 2, 0, 2, 0},  // :
    {0, 2, 0, 2, 4},  // ;
    {1, 2, 4, 2, 1},  // <
    {0, 7, 0, 7, 0},  // =
    {4, 2, 1, 2, 4},  // >
    {7, 1, 2, 0, 2},  // ?
    {2, 5, 7, 4, 3},  // @
    {2, 5, 7, 5, 5},  // A
    {6, 5, 6, 5, 6},  // B
    {3, 4, 4, 4, 3},  // C
    {6, 5, 5, 5, 6},  // D
    {7, 4, 6, 4, 7},  // E
    {7, 4, 6, 4, 4},  // F
    {3, 4, 5, 5, 3},  // G
    {5, 5, 7, 5, 5},  // H
    {7, 2, 2, 2, 7},  // I
    {1, 1, 1, 5, 2},  // J
    {5, 5, 6, 5, 5},  // K
    {4, 4, 4, 4, 7},  // L
    {5, 7, 7, 5, 5},  // M
    {6, 5, 5, 5, 5},  // N
    {2, 5, 5, 5, 2},  // O
    {6, 5, 6, 4, 4},  // P
    {2, 5, 5, 6, 3},  // Q
    {6, 5, 6, 5, 5},  // R
    {3, 4, 2, 1, 6},  // S
    {7, 2, 2, 2, 2},  // T
    {5, 5, 5, 5, 7},  // U
    {5, 5, 5, 5, 2},  // V
    {5, 5, 7, 7, 5},  // W
    {5, 5, 2, 5, 5},  // X
    {5, 5, 2, 2, 2},  // Y
    {7, 1, 2, 4, 7},  // Z
    {3, 2, 2, 2, 3},  // [
    {4, 4, 2, 1, 1},  // backslash
    {6, 2, 2, 2, 6},  // ]
    {2, 5, 0, 0, 0},  // ^
    {0, 0, 0, 0, 7},  // _
    {4, 2, 0, 0, 0},  // `
    {0, 7, 1, 7, 7},  // a
    {4, 7, 5, 5, 7},  // b
    {0, 7, 4, 4, 7},  // c
    {1, 7, 5, 5, 7},  // d
    {0, 7, 7, 4, 7},  // e
    {3, 2, 7, 2, 2},  // f
    {0, 7, 5, 7, 3},  // g
    {4, 7, 5, 5, 5},  // h
    {2, 0, 2, 2, 2},  // i
    {1, 0, 1, 1, 6},  // j
    {4, 5, 6, 5, 5},  // k
    {6, 2, 2, 2, 7},  // l
    {0, 7, 7, 5, 5},  // m
    {0, 6, 5, 5, 5},  // n
    {0, 7, 5, 5, 7},  // o
    {0, 7, 5, 7, 4},  // p
    {0, 7, 5, 7, 1},  // q
    {0, 7, 4, 4, 4},  // r
    {0, 7, 6, 1, 7},  // s
    {4, 7, 4, 4, 7},  // t
    {0, 5, 5, 5, 7},  // u
    {0, 5, 5, 5, 2},  // v
    {0, 5, 5, 7, 7},  // w
    {0, 5, 2, 5, 0},  // x
    {0, 5, 7, 1, 7},  // y
    {0, 7, 3, 6, 7},  // z
    {3, 2, 6, 2, 3},  // {
    {2, 2, 2, 2, 2},  // |
    {6, 2, 3, 2, 6},  // }
    {0, 0, 3, 6, 0},  // ~
}};

/// What stands for a character outside printable ASCII.
constexpr std::array<uint8_t, 5> otherMark = {0, 7, 5, 7, 0};

/// The length of the character at the start of `text`: 1 for ASCII and stray bytes, else the
/// UTF-8 sequence's (at most what is left).
std::size_t characterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size());
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return k;
    return length;
}

const std::array<uint8_t, 5>& rowsOf(std::string_view character) {
    if (character.size() == 1 && character[0] >= 0x20 && character[0] <= 0x7E)
        return ascii[static_cast<std::size_t>(character[0] - 0x20)];
    return otherMark;
}

}  // namespace

int64_t textWidth(std::string_view text, int scale) {
    int64_t characters = 0;
    for (std::size_t i = 0; i < text.size(); i += characterLength(text.substr(i))) ++characters;
    return characters * 4 * scale;
}

std::string_view fitText(std::string_view text, int64_t pixels, int scale) {
    std::size_t end = 0;
    int64_t width = 0;
    while (end < text.size() && width + 4 * scale <= pixels) {
        end += characterLength(text.substr(end));
        width += 4 * scale;
    }
    return text.substr(0, end);
}

int64_t drawText(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
                 game::Color color) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = characterLength(text.substr(i));
        const auto& rows = rowsOf(text.substr(i, length));
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (rows[static_cast<std::size_t>(row)] & (4 >> col)) {
                    window::fill(display, color, x + col * scale, y + row * scale, scale, scale);
                }
            }
        }
        x += 4 * scale;
        i += length;
    }
    return x;
}

}  // namespace brallo
