// PNG files of the viewer's pictures through libpng: writing an 800 by 600 frame and reading
// one back (the export's own check and the tests').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brallo::view {

/// A picture as red, green, blue bytes, row after row.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

/// Writes `height` rows of `width` pixels of 32 bits (SDL's ARGB8888: bytes blue, green, red,
/// alpha in memory), `pitch` bytes apart, as an RGB PNG file. Fast compression: export speed
/// matters more than file size. Throws std::runtime_error naming the file.
void writePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch);

/// Reads a PNG file into RGB bytes; throws std::runtime_error naming the file and libpng's
/// complaint.
RgbImage readPng(const std::string& path);

}  // namespace brallo::view
