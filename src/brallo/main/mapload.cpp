/*
 * Reads one map into the textures, the world and the background colour, checking the name before
 * any file is loaded.
 */
#include "brallo/main/mapload.h"

#include "brallo/content/mapname.h"
#include "brallo/content/maptext.h"

namespace brallo {

void load(SDL_Renderer* display, std::string_view mapName, Textures& textures, game::World& world,
          game::Color& bgColor) {
    checkMapName(mapName);
    loadPictures(display, "", mapName, textures);
    applyMapText(readFileBytes("maps/" + std::string(mapName) + ".txt"), world, bgColor);
}

}  // namespace brallo
