// Loading a map: its three pictures, the four shared pictures, then its text file of blocks,
// platforms, weapon spots and background colour. Called once by start-up.
#pragma once

#include <SDL.h>

#include <string>
#include <string_view>

#include "brallo/draw/pictures.h"
#include "brallo/draw/textures.h"
#include "brallo/game/world.h"

namespace brallo {

/// Loads "maps/<mapName>.fg.bmp", ".p2.bmp", ".p5.bmp", "l.bmp", "r.bmp", "winner.bmp",
/// "loser.bmp" in this order, then applies "maps/<mapName>.txt" to the world and `bgColor`.
/// A name that is not a plain file name (mapname.h) is refused before any file is opened.
void load(SDL_Renderer* display, std::string_view mapName, Textures& textures, game::World& world,
          game::Color& bgColor);

}  // namespace brallo
