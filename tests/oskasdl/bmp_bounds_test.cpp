// Pictures whose header asks for more than loadBMP's bound are refused with its fixed message
// before SDL allocates anything of that size; pictures up to the bound still load. SDL's memory
// functions are wrapped for the checks to see every allocation it asks for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "oskasdl/system.h"
#include "oskasdl/video.h"

namespace {

/// The largest single allocation SDL asked for while installed; anything above `refuseAbove`
/// is refused (null), so that a loader that would take gigabytes costs nothing here.
class AllocationWatch {
  public:
    static constexpr size_t refuseAbove = 64 << 20;

    AllocationWatch() {
        SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
        largest_ = 0;
        SDL_SetMemoryFunctions(&watchMalloc, &watchCalloc, &watchRealloc, free_);
    }
    ~AllocationWatch() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }
    static size_t largest() { return largest_; }

  private:
    static bool note(size_t size) {
        if (size > largest_) largest_ = size;
        return size <= refuseAbove;
    }
    static void* watchMalloc(size_t size) { return note(size) ? malloc_(size) : nullptr; }
    static void* watchCalloc(size_t n, size_t size) {
        return note(n * size) ? calloc_(n, size) : nullptr;
    }
    static void* watchRealloc(void* p, size_t size) {
        return note(size) ? realloc_(p, size) : nullptr;
    }

    static inline SDL_malloc_func malloc_ = nullptr;
    static inline SDL_calloc_func calloc_ = nullptr;
    static inline SDL_realloc_func realloc_ = nullptr;
    static inline SDL_free_func free_ = nullptr;
    static inline size_t largest_ = 0;
};

struct Picture {
    const char* name;
    int64_t width, height;
    bool oldHeader;   ///< the 12-byte OS/2 header with 16-bit sizes
    bool withPixels;  ///< the pixel rows follow the header (32 bits a pixel)
    bool loads;
};

std::string file(const Picture& p) {
    std::string out;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint64_t pixels = p.withPixels ? static_cast<uint64_t>(p.width * p.height * 4) : 0;
    const uint32_t info = p.oldHeader ? 12 : 40;
    out += "BM";
    put(14 + info + pixels, 4);
    put(0, 4);
    put(14 + info, 4);
    put(info, 4);
    if (p.oldHeader) {
        put(static_cast<uint64_t>(p.width), 2);
        put(static_cast<uint64_t>(p.height), 2);
        put(1, 2);
        put(24, 2);
    } else {
        put(static_cast<uint32_t>(p.width), 4);
        put(static_cast<uint32_t>(p.height), 4);
        put(1, 2);
        put(32, 2);
        put(0, 4);
        put(pixels, 4);
        put(2835, 4);
        put(2835, 4);
        put(0, 4);
        put(0, 4);
    }
    out.append(pixels, '\x7f');
    return out;
}

class Bounds : public ::testing::TestWithParam<Picture> {};

TEST_P(Bounds, RefusedBeforeAnythingOfThatSizeIsAllocated) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("brallo-bmp-" + std::to_string(getpid()) + "-" + GetParam().name + ".bmp");
    std::ofstream(path, std::ios::binary) << file(GetParam());
    {
        AllocationWatch watch;
        if (GetParam().loads) {
            SDL_Surface* surface = oskasdl::loadBMP(path.string());
            EXPECT_EQ(surface->w, GetParam().width);
            EXPECT_EQ(surface->h, GetParam().height);
            SDL_FreeSurface(surface);
        } else {
            try {
                SDL_FreeSurface(oskasdl::loadBMP(path.string()));
                ADD_FAILURE() << "loaded";
            } catch (const oskasdl::SDLException& e) {
                EXPECT_STREQ(e.what(), "Failed to load Bitmap");
            }
            EXPECT_LT(AllocationWatch::largest(), size_t{1} << 20) << "SDL asked for that much";
        }
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Bounds,
    ::testing::Values(Picture{"widestAllowed", 16384, 1, false, true, true},
                      Picture{"tallestAllowed", 1, 16384, false, true, true},
                      Picture{"oneTooWide", 16385, 1, false, true, false},
                      Picture{"oneTooTall", 1, 16385, false, true, false},
                      Picture{"headerOf30000Square", 30000, 30000, false, false, false},
                      Picture{"topDown30000", 30000, -30000, false, false, false},
                      Picture{"mostNegativeHeight", 16, INT32_MIN, false, false, false},
                      Picture{"moreThan2To26Pixels", 8192, 8193, false, false, false},
                      Picture{"oldHeaderTooWide", 20000, 2, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
