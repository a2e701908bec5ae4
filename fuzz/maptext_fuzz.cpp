// Fuzz target for the map text: applies the input to a fresh world, then runs a few simulation
// steps on whatever blocks and weapon spots it made. The weapon spots must land in the slots the
// plain first-free-slot rule gives, also in a world that had things and free slots before (the
// first input byte chooses which). Built only by the fuzz build (fuzz/run).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brallo/content/maptext.h"

namespace {

// Some things and free slots, as a world may hold them before its map is applied.
void prepare(brallo::game::World& world, std::uint8_t pattern) {
    brallo::game::Thing projectile;
    for (int i = 0; i < 8; ++i) {
        projectile.pos = {i, i};
        brallo::game::addThing(world.things, projectile);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (pattern >> i & 1) world.things[i].used = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t pattern = size > 0 ? data[0] : 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty()) bytes.remove_prefix(1);
    brallo::game::World world;
    brallo::game::Color background{};
    if (pattern & 1) prepare(world, pattern);
    brallo::game::World plain = world;
    try {
        brallo::applyMapText(bytes, world, background);
    } catch (const brallo::MapError&) {
        return 0;  // broken syntax and unknown letters are refused, as they should be
    }
    brallo::readMapText(bytes, [&](const brallo::MapRecord& r) {
        if (r.name == "s" || r.name == "g") {
            brallo::game::addThing(plain.things,
                                   brallo::game::weaponSpot(plain, {r.x, r.y}, r.name == "g"));
        }
    });
    if (plain.things.size() != world.things.size()) std::abort();
    for (std::size_t i = 0; i < plain.things.size(); ++i) {
        if (plain.things[i].used != world.things[i].used ||
            plain.things[i].t.pos != world.things[i].t.pos ||
            plain.things[i].t.spotList != world.things[i].t.spotList)
            std::abort();
    }
    // A map that loads must also play: extreme rectangles and spots meet the movement code.
    brallo::game::setupPlayers(world, 2, 0);
    for (int tick = 0; tick < 8; ++tick) brallo::game::step(world);
    return 0;
}
