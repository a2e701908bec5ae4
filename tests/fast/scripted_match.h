// A scripted match for the fast client's tests and benchmark: a world on map1 and every player's
// command for every tick, changing every few ticks, from a fixed seed; and its plain lockstep
// play, the reference every prediction must end up equal to.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brallo/content/maptext.h"
#include "brallo/game/world.h"

namespace brallo::fast::testing_support {

/// map1 of the source tree with `players` players, `myself` the own one.
inline game::World startWorld(int32_t players, int32_t myself, uint32_t seed = 7) {
    game::World world;
    game::setupPlayers(world, players, myself);
    world.rnd.seed(seed);
    std::ifstream in(std::string(BRALLO_MAPS_DIR) + "/map1.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    game::Color background;
    applyMapText(text.str(), world, background);
    return world;
}

/// commands[t][p]: player p's command at tick t (index 0 unused). Each player keeps a command
/// for 1 to `hold` ticks; from tick `frozenFrom` on every command stays as it was.
inline std::vector<std::vector<std::string>> scriptCommands(int32_t players, int64_t ticks,
                                                            uint32_t seed, int hold = 12,
                                                            int64_t frozenFrom = -1) {
    static const char* const pool[] = {"___", "_l_", "_r_", "jr_", "jl_", "j_s", "_rs",
                                       "_ls", "c__", "crs", "jrs", "__s"};
    std::mt19937 rnd(seed);
    std::vector<std::vector<std::string>> commands(static_cast<std::size_t>(ticks) + 1,
                                                   std::vector<std::string>(
                                                       static_cast<std::size_t>(players), "___"));
    std::vector<int> left(static_cast<std::size_t>(players), 0);
    for (int64_t t = 1; t <= ticks; ++t) {
        auto& now = commands[static_cast<std::size_t>(t)];
        now = commands[static_cast<std::size_t>(t - 1)];
        if (frozenFrom >= 0 && t >= frozenFrom) continue;
        for (std::size_t p = 0; p < now.size(); ++p) {
            if (left[p]-- > 0) continue;
            left[p] = static_cast<int>(rnd() % static_cast<uint32_t>(hold));
            now[p] = pool[rnd() % std::size(pool)];
        }
    }
    return commands;
}

/// The lockstep play of the script: the world's digest after every tick's commands
/// (index 0: the start), and the digest between each tick's step and its commands.
struct Reference {
    std::vector<uint64_t> after;
    std::vector<uint64_t> afterStep;
};

inline Reference lockstep(game::World world, const std::vector<std::vector<std::string>>& commands) {
    Reference ref;
    ref.after.push_back(game::digest(world));
    ref.afterStep.push_back(0);
    for (std::size_t t = 1; t < commands.size(); ++t) {
        game::step(world);
        ref.afterStep.push_back(game::digest(world));
        for (std::size_t p = 0; p < commands[t].size(); ++p) {
            game::handleMessage(world, commands[t][p], static_cast<int32_t>(p));
        }
        ref.after.push_back(game::digest(world));
    }
    return ref;
}

}  // namespace brallo::fast::testing_support
