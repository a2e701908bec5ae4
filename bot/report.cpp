// Output lines of the bot.
#include "report.h"

#include <cstdio>
#include <ostream>

namespace brallo::bot {

void Reporter::afterStep(int64_t tick, const game::World& world) {
    // decided_ keeps the "decided" line to a single print even though decidedBy stays set in later
    // ticks. It comes before the digest test, so it is printed even when digestEvery_ is 0.
    if (!decided_ && world.decidedBy >= 0) {
        decided_ = true;
        out_ << "decided tick " << tick << " winner " << world.decidedBy << " points";
        for (const game::Player& p : world.players) out_ << ' ' << p.points;
        out_ << '\n' << std::flush;
    }
    // With digestEvery_ 10, lines appear at ticks 10, 20, 30 and so on. The test for a
    // non-positive value comes first, so there is never a modulo by zero.
    if (digestEvery_ <= 0 || tick % digestEvery_ != 0) return;
    // game::digest counts endState only as decided or not, so every client prints the same.
    char hex[17];
    // "%016llx" pads to 16 hexadecimal digits, and the buffer holds those plus the terminating
    // zero.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(game::digest(world)));
    out_ << "tick " << tick << " digest " << hex << '\n';
    if (printPlayers_) players("tick " + std::to_string(tick), world);
    out_.flush();
}

void Reporter::players(const std::string& label, const game::World& world) {
    for (std::size_t i = 0; i < world.players.size(); ++i) {
        const game::Player& p = world.players[i];
        out_ << label << " player " << i << " pos " << p.pos.x << ' ' << p.pos.y << " ammo "
             << p.ammo << " points " << p.points << '\n';
    }
    int64_t projectiles = 0;
    // Only slots in use whose thing is a projectile are counted.
    for (const game::ThingContainer& tc : world.things) {
        if (tc.used && tc.t.kind == game::ThingKind::projectile) ++projectiles;
    }
    out_ << label << " projectiles " << projectiles << '\n';
}

void Reporter::summary(int64_t ticks, const game::World& world) {
    if (printPlayers_) players("final", world);
    out_ << "summary ticks " << ticks << " points";
    for (const game::Player& p : world.players) out_ << ' ' << p.points;
    // Any end state other than win or lose prints as "none".
    const char* state = world.endState == game::EndState::win    ? "win"
                        : world.endState == game::EndState::lose ? "lose"
                                                                 : "none";
    out_ << " endState " << state << '\n';
    out_.flush();
}

}  // namespace brallo::bot
