// The three-character player command: built from the keyboard, applied to a player.
#include <string>

#include "brallo/game/world.h"
#include "brallo/text/escape.h"

namespace brallo::game {

namespace {

// A null state, or a scancode at or past numKeys, reads as a released key, so a short keyboard
// array is never read past its end.
bool held(const uint8_t* keyState, int numKeys, int scancode) {
    return keyState != nullptr && scancode < numKeys && keyState[scancode] != 0;
}

}  // namespace

// Both checks run before the player is touched, so a refused command leaves the world unchanged.
// Only the first three characters are read; any further ones are ignored.
void handleMessage(World& world, std::string_view msg, int32_t plnr) {
    if (plnr < 0 || static_cast<size_t>(plnr) >= world.players.size()) {
        throw GameError("Bad player number: " + std::to_string(plnr) + " (there are " +
                        std::to_string(world.players.size()) + " players)");
    }
    if (msg.size() < 3) {
        throw GameError("Command too short: \"" + text::escapeBytes(msg) + "\" (" +
                        std::to_string(msg.size()) + " characters, 3 needed)");
    }
    Player& p = world.players[static_cast<size_t>(plnr)];
    // One character decides both flags, so jumping and crouching are never set together; any other
    // character clears both.
    p.jumping = msg[0] == 'j';
    p.crouching = msg[0] == 'c';
    p.dir = msg[1] == 'l'   ? Player::Dir::Left
            : msg[1] == 'r' ? Player::Dir::Right
                            : Player::Dir::None;
    p.shooting = msg[2] == 's';
}

// Up wins over down and left over right. With up, down and left held the result is "jl_". It is
// always three characters, so handleMessage accepts it.
std::string encodeCommand(const uint8_t* keyState, int numKeys) {
    std::string cmd = "___";
    if (held(keyState, numKeys, scancodeUp)) {
        cmd[0] = 'j';
    } else if (held(keyState, numKeys, scancodeDown)) {
        cmd[0] = 'c';
    }
    if (held(keyState, numKeys, scancodeLeft)) {
        cmd[1] = 'l';
    } else if (held(keyState, numKeys, scancodeRight)) {
        cmd[1] = 'r';
    }
    if (held(keyState, numKeys, scancodeSpace)) cmd[2] = 's';
    return cmd;
}

}  // namespace brallo::game
