// The lockstep order of the own command in a tick: send it to the relay, step the world, then
// apply it to the own player, as every other client applies it after the same step. Shared by
// the windowed client's main loop, the bot and the client fuzzer, so they cannot drift apart.
#pragma once

#include <functional>
#include <string_view>

#include "brallo/game/world.h"
#include "brallo/session/protocol.h"

namespace brallo {

/// Plays the own part of the tick a "GoOn" started: sends `command` on `server`, steps `world`
/// once and applies `command` to world.myself. `afterStep`, when given, sees the world between
/// the step and the own command (where the bot prints its digests, as a replay of the record
/// does). Throws what the channel or game::handleMessage throws.
void playOwnTick(MessageChannel& server, game::World& world, std::string_view command,
                 const std::function<void(const game::World&)>& afterStep = {});

}  // namespace brallo
