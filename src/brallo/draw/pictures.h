// The seven pictures of a match made into textures: the map's level and parallax pictures and the
// four shared ones. Used by the client's map loading and by the viewer, which loads them from a
// data folder for a window or a software renderer.
#pragma once

#include <SDL.h>

#include <string>
#include <string_view>

#include "brallo/draw/textures.h"

namespace brallo {

/// A texture of the BMP file `name`, whose fourth byte of each pixel is its opacity.
SDL_Texture* loadImg(SDL_Renderer* display, const std::string& name);

/// Loads "<folder>maps/<mapName>.fg.bmp", ".p2.bmp", ".p5.bmp", "<folder>l.bmp", "r.bmp",
/// "winner.bmp", "loser.bmp" in this order. `folder` is empty (the working directory) or ends
/// with "/". Throws oskasdl::SDLException naming SDL's error for a missing or bad picture.
void loadPictures(SDL_Renderer* display, const std::string& folder, std::string_view mapName,
                  Textures& textures);

}  // namespace brallo
