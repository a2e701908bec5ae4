/*
 * Writes and reads PNG files through libpng's C interface. Each function opens the file, creates
 * libpng's structures with onError as their error handler and arms setjmp; a libpng error stores
 * its message in a Complaint and jumps back to that point, where the structures are freed and a
 * std::runtime_error naming the file is thrown. The FILE is closed by its unique_ptr on every
 * path.
 */
#include "view/core/png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace brallo::view {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Throws when fopen fails, so callers always receive an open file.
File open(const std::string& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode), &std::fclose);
    if (!file) throw std::runtime_error("Cannot open \"" + path + "\"");
    return file;
}

// libpng's errors jump back to the setjmp of the calling function (no exception may cross its
// C frames); the message is kept for the exception thrown there.
struct Complaint {
    std::string text;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    static_cast<Complaint*>(png_get_error_ptr(png))->text = message;
    png_longjmp(png, 1);
}
// Warnings are dropped; only errors stop the work.
void onWarning(png_structp, png_const_charp) {}

}  // namespace

void writePng(const std::string& path, const uint8_t* pixels, int width, int height, int pitch) {
    File file = open(path, "wb");
    Complaint complaint;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &complaint, onError, onWarning);
    // info is created only when png was, so the single null check covers either failure.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng cannot start writing \"" + path + "\"");
    }
    // setjmp returns nonzero when onError jumps back; the exception is thrown here, outside
    // libpng's frames.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("Cannot write \"" + path + "\": " + complaint.text);
    }
    {
        png_init_io(png, file.get());
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Level 1 and a single filter type spare zlib effort and the per-row choice among filters.
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_RLE);  // runs of equal bytes after filtering: fast
        png_set_filter(png, 0, PNG_FILTER_SUB);
        png_write_info(png, info);
        // Memory order blue, green, red, alpha: swap to RGB and drop the fourth byte.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < height; ++y) {
            // Rows are pitch bytes apart in memory, which may be more than 4 times width.
            png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * pitch);
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // libpng's writes may still sit in the stdio buffer; flushing reports a failed write here
    // instead of losing it when the file closes.
    if (std::fflush(file.get()) != 0) throw std::runtime_error("Cannot write \"" + path + "\"");
}

RgbImage readPng(const std::string& path) {
    File file = open(path, "rb");
    Complaint complaint;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &complaint, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("libpng cannot start reading \"" + path + "\"");
    }
    RgbImage image;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("Cannot read the PNG file \"" + path + "\": " + complaint.text);
    }
    bool badLayout = false;
    {
        png_init_io(png, file.get());
        png_read_info(png, info);
        // These transforms bring palette, grey, 16-bit and alpha images to 8-bit RGB, 3 bytes per
        // pixel.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
        png_read_update_info(png, info);
        image.width = static_cast<int>(png_get_image_width(png, info));
        image.height = static_cast<int>(png_get_image_height(png, info));
        // A layout that is not 3 bytes per pixel after the transforms, or a side over 16384, is
        // refused before any buffer is sized; 16384 by 16384 by 3 bytes caps it at 768 MiB.
        badLayout = png_get_rowbytes(png, info) != static_cast<std::size_t>(image.width) * 3 ||
                    image.width > 1 << 14 || image.height > 1 << 14;
    }
    // libpng reported nothing here, so this error is thrown directly after freeing the structures.
    if (badLayout) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("Cannot read the PNG file \"" + path + "\": unexpected layout");
    }
    // Armed again for reading the rows, so a libpng error there lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("Cannot read the PNG file \"" + path + "\": " + complaint.text);
    }
    {
        // Rows are packed 3 times width bytes apart, with no padding.
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y) {
            png_read_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                         nullptr);
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace brallo::view
