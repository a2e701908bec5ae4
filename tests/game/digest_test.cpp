// Determinism: equal inputs give equal digests tick by tick, every field counts, and a recorded
// script reaches a known digest.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "brallo/game/weapon.h"
#include "brallo/game/world.h"
#include "recorded_script.h"

namespace brallo::game {
namespace {

using recorded::arena;
using recorded::randomCommand;

TEST(Determinism, SameCommandsGiveSameDigestEveryTick) {
    World a = arena(4, 0, 777);
    World b = arena(4, 0, 777);
    std::mt19937 script(99);
    for (int tick = 0; tick < 3000; ++tick) {
        step(a);
        step(b);
        for (int32_t p = 0; p < 4; ++p) {
            if (script() % 8 != 0) continue;  // most ticks keep the last command
            const std::string cmd = randomCommand(script);
            handleMessage(a, cmd, p);
            handleMessage(b, cmd, p);
        }
        ASSERT_EQ(digest(a), digest(b)) << "tick " << tick;
    }
    // The script must have exercised the interesting parts.
    int32_t points = 0, lives = 0;
    for (const Player& p : a.players) {
        points += p.points;
        lives += p.live;
    }
    EXPECT_GT(points, 0) << "someone scored";
    EXPECT_LT(lives, 20) << "someone is hurt";
    EXPECT_GT(a.things.size(), 3u) << "shots were fired";
    std::mt19937 unused(777);
    EXPECT_NE(a.rnd, unused) << "weapons were picked up";
}

TEST(Determinism, ChangedCommandChangesTheDigest) {
    World a = arena(2, 0, 5);
    World b = arena(2, 0, 5);
    for (int tick = 0; tick < 200; ++tick) {
        step(a);
        step(b);
        handleMessage(a, tick == 100 ? "_r_" : "__s", 1);
        handleMessage(b, "__s", 1);
        if (tick == 99) {
            ASSERT_EQ(digest(a), digest(b));
        }
    }
    EXPECT_NE(digest(a), digest(b));
}

TEST(Determinism, CopiedWorldGoesOnAlike) {
    World a = arena(3, 1, 1);
    for (int i = 0; i < 50; ++i) step(a);
    World b = a;
    for (int i = 0; i < 500; ++i) {
        handleMessage(a, i % 90 < 45 ? "jrs" : "cls", i % 3);
        handleMessage(b, i % 90 < 45 ? "jrs" : "cls", i % 3);
        step(a);
        step(b);
    }
    EXPECT_EQ(digest(a), digest(b));
}

// Every field of the state takes part: changing any one changes the digest.
struct Mutation {
    const char* name;
    std::function<void(World&)> change;
};

class DigestCovers : public testing::TestWithParam<Mutation> {};

TEST_P(DigestCovers, Field) {
    World a = arena(2, 0, 3);
    fireBall.shoot(a, 0);
    a.things[1].used = false;
    World b = a;
    GetParam().change(b);
    EXPECT_NE(digest(a), digest(b));
}

Player& p1(World& w) {
    return w.players[1];
}
Thing& t0(World& w) {
    return w.things[0].t;
}
Thing& shot(World& w) {
    return w.things[3].t;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DigestCovers,
    testing::Values(Mutation{"pos", [](World& w) { p1(w).pos.y += 1; }},
                    Mutation{"speed", [](World& w) { p1(w).speed.x.a += 1; }},
                    Mutation{"dir", [](World& w) { p1(w).dir = Player::Dir::Left; }},
                    Mutation{"jumping", [](World& w) { p1(w).jumping = true; }},
                    Mutation{"crouching", [](World& w) { p1(w).crouching = true; }},
                    Mutation{"shooting", [](World& w) { p1(w).shooting = true; }},
                    Mutation{"coolDown", [](World& w) { p1(w).coolDown += 1; }},
                    Mutation{"invicible", [](World& w) { p1(w).invicible += 1; }},
                    Mutation{"ammo", [](World& w) { p1(w).ammo += 1; }},
                    Mutation{"weapon", [](World& w) { p1(w).weapon = &miniBall; }},
                    Mutation{"live", [](World& w) { p1(w).live -= 1; }},
                    Mutation{"points", [](World& w) { p1(w).points += 1; }},
                    Mutation{"lastStood", [](World& w) { p1(w).lastStood += 1; }},
                    Mutation{"looksLeft", [](World& w) { p1(w).looksLeft = true; }},
                    Mutation{"player count", [](World& w) { w.players.push_back(Player{}); }},
                    Mutation{"block pos", [](World& w) { w.blocks[2].pos.x += 1; }},
                    Mutation{"block size", [](World& w) { w.blocks[2].size.y += 1; }},
                    Mutation{"platform", [](World& w) { w.blocks[2].platform = true; }},
                    Mutation{"used", [](World& w) { w.things[1].used = true; }},
                    Mutation{"thing pos", [](World& w) { t0(w).pos.x += 1; }},
                    Mutation{"thing speed", [](World& w) { t0(w).speed.y.a += 1; }},
                    Mutation{"thing color", [](World& w) { t0(w).color.g += 1; }},
                    Mutation{"thing kind", [](World& w) { t0(w).kind = ThingKind::projectile; }},
                    Mutation{"thing size", [](World& w) { t0(w).size += 1; }},
                    Mutation{"thing owner", [](World& w) { shot(w).owner = 1; }},
                    Mutation{"thing weapon", [](World& w) { shot(w).weapon = &ultraBall; }},
                    Mutation{"spot list", [](World& w) { t0(w).spotList = 1; }},
                    Mutation{"acceleration", [](World& w) { t0(w).acceleration.x.a += 1; }},
                    Mutation{"rnd", [](World& w) { w.rnd.discard(1); }},
                    Mutation{"winPoints", [](World& w) { w.winPoints += 1; }},
                    Mutation{"gameMode", [](World& w) { w.gameMode = U's'; }},
                    Mutation{"endState", [](World& w) { w.endState = EndState::lose; }},
                    Mutation{"silverList", [](World& w) { w.silverList.pop_back(); }},
                    Mutation{"goldList order",
                             [](World& w) { std::swap(w.goldList[0], w.goldList[1]); }},
                    Mutation{"spotLists", [](World& w) { w.spotLists[0].push_back(&fallBall); }}),
    [](const testing::TestParamInfo<Mutation>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

// Every client of a match holds the same world but its own verdict: the winner's client says win,
// the others lose. Their digests must still agree.
TEST(Digest, TheVerdictOfADecidedMatchIsTheSameOnEveryClient) {
    World winner = arena(2, 1, 5);
    World loser = arena(2, 0, 5);
    winner.endState = EndState::win;
    loser.endState = EndState::lose;
    EXPECT_EQ(digest(winner), digest(loser));
    EXPECT_NE(digest(winner), digest(arena(2, 1, 5)));
}

// A recorded match of three players over 5000 ticks. The expected value was computed once from
// this implementation after the movement, weapon, spot and damage tests passed; it guards
// against any accidental change of the simulation. Change it only for an intended change of the
// rules or of the digest, knowing that such a build can no longer play with older ones. This test
// also runs in the build against LLVM's libc++ in ./test, which must reach the same value.
TEST(Determinism, RecordedScriptReachesKnownDigest) {
    const World w = recorded::playScript([](int, const World&) {});
    EXPECT_EQ(digest(w), 0x558985dbeb4a5a61ull);
}

}  // namespace
}  // namespace brallo::game
