// Fuzz target for the picture loader: the input is a BMP file held in memory. Whatever its
// header claims, SDL is never asked for a surface beyond loadBMP's bound (SDL's allocations are
// watched; large ones are refused rather than made, to keep each run cheap). Built only by the
// fuzz build (fuzz/run).
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "oskasdl/system.h"
#include "oskasdl/video.h"

namespace {

// The largest surface the bound allows, four bytes a pixel, and room for SDL's own records.
constexpr std::size_t mostBytes =
    static_cast<std::size_t>(oskasdl::maxBitmapPixels) * 4 + (1 << 20);
constexpr std::size_t madeUpTo = 16 << 20;

SDL_malloc_func realMalloc;
SDL_calloc_func realCalloc;
SDL_realloc_func realRealloc;
SDL_free_func realFree;

bool allowed(std::size_t size) {
    if (size > mostBytes) std::abort();
    return size <= madeUpTo;
}
void* watchMalloc(std::size_t size) {
    return allowed(size) ? realMalloc(size) : nullptr;
}
void* watchCalloc(std::size_t n, std::size_t size) {
    return n != 0 && size > SIZE_MAX / n ? nullptr
           : allowed(n * size)           ? realCalloc(n, size)
                                         : nullptr;
}
void* watchRealloc(void* p, std::size_t size) {
    return allowed(size) ? realRealloc(p, size) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool watching = [] {
        SDL_GetMemoryFunctions(&realMalloc, &realCalloc, &realRealloc, &realFree);
        return SDL_SetMemoryFunctions(watchMalloc, watchCalloc, watchRealloc, realFree) == 0;
    }();
    if (!watching) std::abort();
    try {
        SDL_FreeSurface(oskasdl::loadBMP(SDL_RWFromConstMem(data, static_cast<int>(size))));
    } catch (const oskasdl::SDLException&) {
    }
    return 0;
}
