// The computer opponent: one player's command per tick from the world every client holds.
// Used by brallo-bot --ai (its own seat) and by the relay's in-process bots (any seat), so a
// bot in the relay sends exactly what an external bot in the same seat would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brallo/game/world.h"

namespace brallo::ai {

/// A fair opponent: chases the nearest other player, jumps at walls and toward higher targets,
/// fires when it faces a target at about its own height, and fetches a weapon at the nearest
/// weapon spot when its ammunition is out. One object per seat: it remembers whether its player
/// is stuck.
class Ai {
  public:
    /// The command of player `self` for the tick about to be simulated; `world` is the world
    /// before the tick's step. "___" when `self` is not a player of the world.
    std::string command(const game::World& world, int32_t self);

  private:
    void updateStuck(const game::Player& me);

    std::optional<int32_t> lastX_;
    int stuckTicks_ = 0;
};

}  // namespace brallo::ai
