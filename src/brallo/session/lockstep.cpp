/*
 * Sends the own command to the server, steps the world, shows the stepped world to the optional
 * observer, then applies the command to the own player, in that order.
 */
#include "brallo/session/lockstep.h"

namespace brallo {

void playOwnTick(MessageChannel& server, game::World& world, std::string_view command,
                 const std::function<void(const game::World&)>& afterStep) {
    server.send(command);
    game::step(world);
    if (afterStep) afterStep(world);
    game::handleMessage(world, command, world.myself);
}

}  // namespace brallo
