// Renderers, textures and BMP pictures; see video.h.
#include "oskasdl/video.h"

#include <string>

#include "oskasdl/system.h"

namespace oskasdl {

SDL_Renderer* createRenderer(SDL_Window* window, uint32_t flags) {
    return SDL_CreateRenderer(window, -1, flags);
}

SDL_Renderer* setColor(SDL_Renderer* r, Color c) {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    return r;
}

void fillRect(SDL_Renderer* r, SDL_Rect rect) {
    SDL_RenderFillRect(r, &rect);
}

SDL_Texture* fromSurface(SDL_Renderer* r, SDL_Surface* s) {
    SDL_Texture* texture = SDL_CreateTextureFromSurface(r, s);
    if (texture == nullptr) throw SDLException();
    return texture;
}

int width(SDL_Texture* t) {
    int w = 0;
    sdlEnforce(SDL_QueryTexture(t, nullptr, nullptr, &w, nullptr));
    return w;
}

int height(SDL_Texture* t) {
    int h = 0;
    sdlEnforce(SDL_QueryTexture(t, nullptr, nullptr, nullptr, &h));
    return h;
}

void renderCopy(SDL_Renderer* r, SDL_Texture* t, int x, int y) {
    int w = 0;
    int h = 0;
    sdlEnforce(SDL_QueryTexture(t, nullptr, nullptr, &w, &h));
    renderCopy(r, t, SDL_Rect{0, 0, w, h}, x, y);
}

void renderCopy(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect& src, int x, int y) {
    const SDL_Rect dst{x, y, src.w, src.h};
    sdlEnforce(SDL_RenderCopy(r, t, &src, &dst));
}

namespace {

int64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return static_cast<int64_t>(value);
}

// The size the header asks for, read before SDL allocates a surface of that size. Headers too
// short or of no known kind pass: SDL's loader refuses them itself.
bool sizeWithinBounds(SDL_RWops* source) {
    unsigned char header[26];
    const Sint64 start = SDL_RWtell(source);
    const size_t got = SDL_RWread(source, header, 1, sizeof header);
    SDL_RWseek(source, start, RW_SEEK_SET);
    if (got < 18 || header[0] != 'B' || header[1] != 'M') return true;
    const int64_t infoSize = littleEndian(header + 14, 4);
    int64_t width = 0;
    int64_t height = 0;
    if (infoSize == 12 && got >= 22) {  // the old OS/2 header: 16-bit sizes
        width = littleEndian(header + 18, 2);
        height = littleEndian(header + 20, 2);
    } else if (infoSize >= 16 && got >= 26) {
        width = static_cast<int32_t>(littleEndian(header + 18, 4));
        height = static_cast<int32_t>(littleEndian(header + 22, 4));
    } else {
        return true;
    }
    width = width < 0 ? -width : width;  // a negative height means rows from the top
    height = height < 0 ? -height : height;
    return width <= maxBitmapSide && height <= maxBitmapSide && width * height <= maxBitmapPixels;
}

}  // namespace

SDL_Surface* loadBMP(std::string_view file) {
    const std::string zeroTerminated(file);
    return loadBMP(SDL_RWFromFile(zeroTerminated.c_str(), "rb"));
}

SDL_Surface* loadBMP(SDL_RWops* source) {
    // A null stream (file missing) is accepted by the loader and reported as a null surface.
    if (source != nullptr && !sizeWithinBounds(source)) {
        SDL_RWclose(source);
        throw SDLException("Failed to load Bitmap");
    }
    SDL_Surface* surface = SDL_LoadBMP_RW(source, 1);
    if (surface == nullptr) throw SDLException("Failed to load Bitmap");
    return surface;
}

}  // namespace oskasdl
