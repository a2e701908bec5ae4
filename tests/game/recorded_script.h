// The recorded script of the digest checks: a small arena and three players with random but
// fixed commands. Shared by the digest tests and brallo-digest-script, whose output ./test
// compares between the libstdc++ and the libc++ build.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "brallo/game/weapon.h"
#include "brallo/game/world.h"

namespace brallo::game::recorded {

/// A small arena: floor, walls, a platform, a ceiling piece, two silver and one gold spot.
inline World arena(int32_t players, int32_t myself, uint32_t seed) {
    World w;
    setupPlayers(w, players, myself);
    w.rnd.seed(seed);
    w.winPoints = 4;
    w.gameMode = U'm';
    w.silverList = {&fireBall, &miniBall, &lightAttack};
    w.goldList = {&purpleBall, &fallBall, &ultraBall};
    w.blocks = {Block{{0, 400}, {800, 20}, false}, Block{{0, 0}, {20, 400}, false},
                Block{{780, 0}, {20, 400}, false}, Block{{250, 300}, {200, 8}, true},
                Block{{500, 250}, {120, 20}, false}};
    addThing(w.things, weaponSpot(w, {150, 390}, false));
    addThing(w.things, weaponSpot(w, {650, 390}, false));
    addThing(w.things, weaponSpot(w, {350, 290}, true));
    return w;
}

/// A command of a script: random, but biased so players fire and run out of ammunition. Only
/// the generator's raw numbers are used, which every standard library draws alike.
inline std::string randomCommand(std::mt19937& source) {
    static constexpr char first[] = {'_', 'j', 'c', 'j'};
    static constexpr char second[] = {'_', 'l', 'r', 'r'};
    static constexpr char third[] = {'_', 's', 's', 's'};
    const uint32_t r = static_cast<uint32_t>(source());
    return {first[r & 3], second[(r >> 2) & 3], third[(r >> 4) & 3]};
}

/// Ticks of the recorded match.
inline constexpr int scriptTicks = 5000;

/// Plays the recorded match of three players: each tick one step, then the commands of that
/// tick; `afterTick(tick, world)` sees the world after every tick. Returns the final world.
template <class AfterTick>
World playScript(AfterTick afterTick) {
    World w = arena(3, 2, 20240601);
    std::mt19937 script(4242);
    for (int tick = 0; tick < scriptTicks; ++tick) {
        step(w);
        for (int32_t p = 0; p < 3; ++p) {
            if (script() % 6 == 0) handleMessage(w, randomCommand(script), p);
        }
        afterTick(tick, static_cast<const World&>(w));
    }
    return w;
}

}  // namespace brallo::game::recorded
