// Hits, invincibility, death and respawn, kill scoring, game modes and the end of the match.
#include "brallo/game/damage.h"

#include <gtest/gtest.h>

#include "brallo/game/weapon.h"
#include "brallo/game/world.h"
#include "helpers.h"

namespace brallo::game {
namespace {

// Same value as the default gameMode of a World, so a hit with it applies no game-mode rule to
// points.
constexpr char32_t noMode = 0xFFFF;

// A default Player has 5 lives. A hit of 3 leaves 2 and starts 50 ticks of invincibility. The
// second hit of 3 is absorbed while invicible is non-zero.
TEST(Damage, HitThatDoesNotKillGivesFiftyTicksOfInvincibility) {
    Player p;
    EXPECT_FALSE(p.damage(3, noMode));
    EXPECT_EQ(p.live, 2);
    EXPECT_EQ(p.invicible, 50);
    EXPECT_FALSE(p.damage(3, noMode));
    EXPECT_EQ(p.live, 2) << "a hit while invincible does nothing";
}

// A hit of 4 on the last life kills: damage returns true and the player is moved to spawnPoint
// with 5 lives and 100 ticks of invincibility. Speed, weapon, ammo, counters, facing and shooting
// all carry over unchanged.
TEST(Damage, KillRespawnsAndKeepsSpeedWeaponAndAmmo) {
    Player p;
    p.acquire(miniBall);
    p.ammo = 7;
    p.live = 1;
    p.pos = {555, 66};
    p.speed = {Fint::raw(-1234), Fint::raw(6130)};
    p.coolDown = 12;
    p.lastStood = 9;
    p.looksLeft = true;
    p.dir = Player::Dir::Left;
    p.shooting = true;
    p.points = 2;
    EXPECT_TRUE(p.damage(4, noMode));
    EXPECT_EQ(p.pos, spawnPoint);
    EXPECT_EQ(p.live, 5);
    EXPECT_EQ(p.invicible, 100);
    EXPECT_EQ(p.speed, (Vec<Fint>{Fint::raw(-1234), Fint::raw(6130)}));
    EXPECT_EQ(p.weapon, &miniBall);
    EXPECT_EQ(p.ammo, 7);
    EXPECT_EQ(p.coolDown, 12);
    EXPECT_EQ(p.lastStood, 9u);
    EXPECT_TRUE(p.looksLeft);
    EXPECT_EQ(p.dir, Player::Dir::Left);
    EXPECT_TRUE(p.shooting);
    EXPECT_EQ(p.points, 2) << "no mode: a death costs nothing";
}

// One table row: a weapon power and the number of hits a fresh 5-life Player takes until damage
// reports a kill.
struct HitsToKill {
    Weapon::Power power;
    int hits;
};

class HitsNeeded : public testing::TestWithParam<HitsToKill> {};

// invicible is cleared before every hit so that each hit counts. The cap of 10 hits turns a power
// that never kills into a failed comparison instead of an endless loop.
TEST_P(HitsNeeded, ByPower) {
    Player p;
    int hits = 0;
    bool killed = false;
    while (!killed && hits < 10) {
        p.invicible = 0;
        killed = p.damage(static_cast<int32_t>(GetParam().power), noMode);
        ++hits;
    }
    EXPECT_EQ(hits, GetParam().hits);
}

// From 5 lives these counts bound each power's damage. Small needs 5 hits, so it deals 1. Medium
// needs 3, so it deals 2. Big and heavy need 2, so they deal 3 or 4.
INSTANTIATE_TEST_SUITE_P(Table, HitsNeeded,
                         testing::Values(HitsToKill{Weapon::Power::small, 5},
                                         HitsToKill{Weapon::Power::medium, 3},
                                         HitsToKill{Weapon::Power::big, 2},
                                         HitsToKill{Weapon::Power::heavy, 2}));

// The first hit of 1 takes live from 5 to 4 and starts 50 ticks. After 49 increments invicible is
// 1, so the second hit still does nothing. After 11 more it is 0 and does not go below. coolDown
// and lastStood grew by one per tick over the 60 ticks: 3+60=63 and 4+60=64.
TEST(Increment, InvincibilityRunsOutAndCountersGrow) {
    World w = testing_support::worldWith(1);
    Player& p = w.players[0];
    p.coolDown = 3;
    p.lastStood = 4;
    EXPECT_FALSE(p.damage(1, w.gameMode));
    for (int i = 0; i < 49; ++i) increment(w);
    EXPECT_EQ(p.invicible, 1);
    EXPECT_FALSE(p.damage(1, w.gameMode));
    EXPECT_EQ(p.live, 4) << "still protected after 49 ticks";
    for (int i = 0; i < 11; ++i) increment(w);
    EXPECT_EQ(p.invicible, 0);
    EXPECT_EQ(p.coolDown, 63);
    EXPECT_EQ(p.lastStood, 64u);
}

// increment wraps coolDown from INT32_MAX to INT32_MIN and lastStood from UINT32_MAX to 0.
TEST(Increment, CountersWrapWithoutOverflow) {
    World w = testing_support::worldWith(1);
    w.players[0].coolDown = INT32_MAX;
    w.players[0].lastStood = UINT32_MAX;
    increment(w);
    EXPECT_EQ(w.players[0].coolDown, INT32_MIN);
    EXPECT_EQ(w.players[0].lastStood, 0u);
}

// A projectile hit through the weapon, as resolveThings makes it.
bool hit(World& w, const Weapon& weapon, int32_t owner, int32_t victim) {
    // The owner set here is the player credited with any kill. hitPlayer's result says whether the
    // projectile was spent, not whether it hurt.
    Thing t = weapon.projectile();
    t.owner = owner;
    return weapon.hitPlayer(w, t, w.players[static_cast<size_t>(victim)]);
}

// Kills `victim` once, with fresh vulnerability.
void kill(World& w, int32_t owner, int32_t victim) {
    Player& v = w.players[static_cast<size_t>(victim)];
    // With invicible at 0 and live at 1, the fireBall hit always kills, so each call is exactly
    // one death. The EXPECT_TRUE below only checks that the projectile was spent.
    v.invicible = 0;
    v.live = 1;
    EXPECT_TRUE(hit(w, fireBall, owner, victim));
}

// An invincible victim keeps its 5 lives, yet hitPlayer still returns true. A shot that reaches
// its own owner is spent as well.
TEST(HitPlayer, ProjectileIsSpentEvenOnAnInvinciblePlayer) {
    World w = testing_support::worldWith(2);
    w.players[1].invicible = 10;
    EXPECT_TRUE(hit(w, fireBall, 0, 1));
    EXPECT_EQ(w.players[1].live, 5);
    EXPECT_TRUE(hit(w, fireBall, 0, 0)) << "its own shooter too";
}

// Player 1 kills 0 and 2, then 2 kills itself. kills grows only when another player dies, while
// deaths grows on every death. winPoints 10 keeps the match from ending.
TEST(Scoreboard, KillsAndDeathsAreCountedOutsideTheDigest) {
    World w = testing_support::worldWith(3);
    w.winPoints = 10;
    kill(w, 1, 0);
    kill(w, 1, 2);
    kill(w, 2, 2);  // a self-kill is a death, not a kill
    EXPECT_EQ(w.players[1].kills, 2);
    EXPECT_EQ(w.players[2].kills, 0);
    EXPECT_EQ(w.players[0].deaths, 1);
    EXPECT_EQ(w.players[2].deaths, 2);
    EXPECT_EQ(w.players[1].deaths, 0);
    // The counts are the scoreboard's: two worlds that differ only in them digest alike.
    World same = w;
    // Zeroing these counters in the copy leaves the digest equal, which shows they take no part in
    // it.
    same.players[1].kills = 0;
    same.players[2].deaths = 0;
    EXPECT_EQ(digest(same), digest(w));
}

struct SelfKillCase {
    char32_t mode;
    int32_t pointsBefore, pointsAfter;
};

class SelfKill : public testing::TestWithParam<SelfKillCase> {};

TEST_P(SelfKill, CostsAPointOnTopOfTheMode) {
    World w = testing_support::worldWith(2);
    w.gameMode = GetParam().mode;
    // With 2 points before, winPoints is 1, so the player is already above the target and stays
    // there. With 0 points before, winPoints is -1.
    w.winPoints = GetParam().pointsBefore - 1;  // a self-kill never decides the match
    w.players[0].points = GetParam().pointsBefore;
    kill(w, 0, 0);
    EXPECT_EQ(w.players[0].points, GetParam().pointsAfter);
    EXPECT_EQ(w.endState, EndState::none);
}

// In 'm' and 's' a self-kill takes 2 points to 0. No mode and 'x' take 2 to 1, and 'M' takes 3 to
// 2, so mode letters are case-sensitive. Points never go below 0: noMode leaves 0 at 0.
INSTANTIATE_TEST_SUITE_P(Table, SelfKill,
                         testing::Values(SelfKillCase{U'm', 2, 0}, SelfKillCase{U's', 2, 0},
                                         SelfKillCase{noMode, 2, 1}, SelfKillCase{U'x', 2, 1},
                                         SelfKillCase{noMode, 0, 0}, SelfKillCase{U'M', 3, 2}));

struct VictimCase {
    char32_t mode;
    int32_t victimBefore, victimAfter;
};

class VictimPoints : public testing::TestWithParam<VictimCase> {};

// Whatever the mode, the killer gains exactly one point; only the victim's loss depends on the
// mode.
TEST_P(VictimPoints, ByMode) {
    World w = testing_support::worldWith(2);
    w.gameMode = GetParam().mode;
    w.players[1].points = GetParam().victimBefore;
    kill(w, 0, 1);
    EXPECT_EQ(w.players[1].points, GetParam().victimAfter);
    EXPECT_EQ(w.players[0].points, 1);
}

// 'm' takes one point from the victim but never below 0, 's' resets the victim to 0, and no mode
// leaves the victim's points alone.
INSTANTIATE_TEST_SUITE_P(Table, VictimPoints,
                         testing::Values(VictimCase{U'm', 2, 1}, VictimCase{U'm', 0, 0},
                                         VictimCase{U's', 2, 0}, VictimCase{noMode, 2, 2}));

struct EndCase {
    int32_t myself;
    EndState expected;
};

class MatchEnd : public testing::TestWithParam<EndCase> {};

// The default winPoints is 3, so player 1's third kill decides the match. endState then depends on
// myself: win on the winner's client, lose on the others. Player 0 reaching 3 later does not
// change it.
TEST_P(MatchEnd, DecidedOnceAndPerClient) {
    World w = testing_support::worldWith(2, GetParam().myself);
    kill(w, 1, 0);
    kill(w, 1, 0);
    EXPECT_EQ(w.endState, EndState::none);
    kill(w, 1, 0);
    EXPECT_EQ(w.players[1].points, 3);
    EXPECT_EQ(w.endState, GetParam().expected);
    for (int i = 0; i < 3; ++i) kill(w, 0, 1);
    EXPECT_EQ(w.players[0].points, 3);
    EXPECT_EQ(w.endState, GetParam().expected) << "the first winner stays";
}

INSTANTIATE_TEST_SUITE_P(Table, MatchEnd,
                         testing::Values(EndCase{1, EndState::win}, EndCase{0, EndState::lose}));

// In 'm' player 0 goes 2, then 1 after its death, then 2 and 3. Landing on exactly winPoints after
// a setback wins.
TEST(MatchEnd, ComingBackToExactlyWinPointsWins) {
    World w = testing_support::worldWith(2, 0);
    w.gameMode = U'm';
    kill(w, 0, 1);
    kill(w, 0, 1);
    kill(w, 1, 0);  // player 0 down to 1
    EXPECT_EQ(w.players[0].points, 1);
    kill(w, 0, 1);
    EXPECT_EQ(w.endState, EndState::none);
    kill(w, 0, 1);
    EXPECT_EQ(w.endState, EndState::win);
}

// Five kills take player 0 to 5 points. With winPoints 0 or -1 no score ever ends the match.
TEST(MatchEnd, NonPositiveWinPointsNeverDecides) {
    for (int32_t winPoints : {0, -1}) {
        World w = testing_support::worldWith(2, 0);
        w.winPoints = winPoints;
        for (int i = 0; i < 5; ++i) kill(w, 0, 1);
        EXPECT_EQ(w.endState, EndState::none);
    }
}

// Owners -1, 2 (equal to the player count) and INT32_MAX index no player, so nobody scores. With
// winPoints 1, any point would have ended the match.
TEST(ScoreKill, OwnerOutsideTheTableScoresNothing) {
    World w = testing_support::worldWith(2, 0);
    w.winPoints = 1;
    for (int32_t owner : {-1, 2, INT32_MAX}) {
        kill(w, owner, 1);
        EXPECT_EQ(w.players[0].points + w.players[1].points, 0);
        EXPECT_EQ(w.endState, EndState::none);
    }
}

}  // namespace
}  // namespace brallo::game
