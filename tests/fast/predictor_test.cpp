// Prediction and rollback: whatever the predictions and however the confirmed ticks arrive, the
// confirmed world plays exactly the lockstep match, and the predicted world ends equal to it.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "brallo/fast/predictor.h"
#include "scripted_match.h"

namespace brallo::fast {
namespace {

using testing_support::lockstep;
using testing_support::scriptCommands;
using testing_support::startWorld;
using Script = std::vector<std::vector<std::string>>;

constexpr int32_t players = 4;
constexpr int32_t me = 1;

/// Confirms tick confirmedTick() + 1 of the script as a relay would send it: a `k` for every
/// change, then the tick; checks the digest between its step and its commands.
void confirmNext(Predictor& predictor, const Script& script, const std::vector<uint64_t>& afterStep) {
    const auto t = static_cast<std::size_t>(predictor.confirmedTick() + 1);
    for (std::size_t p = 0; p < script[t].size(); ++p) {
        if (script[t][p] != script[t - 1][p]) {
            predictor.setCommand(static_cast<int32_t>(p), script[t][p]);
        }
    }
    predictor.confirm([&](int64_t tick, const game::World& world) {
        EXPECT_EQ(tick, static_cast<int64_t>(t));
        EXPECT_EQ(game::digest(world), afterStep[t]) << "tick " << t;
    });
}

TEST(Predictor, WrongPredictionsEndEqualToLockstep) {
    constexpr int64_t confirmedEnd = 600, lead = 8;
    const Script script = scriptCommands(players, confirmedEnd + lead, 11, 12, confirmedEnd + 1);
    const auto ref = lockstep(startWorld(players, me), script);

    Predictor predictor(startWorld(players, me));
    std::mt19937 rnd(5);
    while (predictor.confirmedTick() < confirmedEnd) {
        // The present runs 0 to 12 ticks ahead; now and then the own command the client sampled
        // is not the one the relay confirmed (it arrived late).
        const int64_t wanted = predictor.confirmedTick() + static_cast<int64_t>(rnd() % 13);
        while (predictor.presentTick() < wanted) {
            const auto t = static_cast<std::size_t>(predictor.presentTick() + 1);
            const bool late = t <= confirmedEnd && rnd() % 10 == 0;
            predictor.predict(late ? "jls" : script[t][me]);
        }
        for (int n = static_cast<int>(rnd() % 4); n > 0 && predictor.confirmedTick() < confirmedEnd; --n) {
            confirmNext(predictor, script, ref.afterStep);
        }
        predictor.reconcile();
        ASSERT_GE(predictor.presentTick(), predictor.confirmedTick());
    }
    while (predictor.presentTick() < confirmedEnd + lead) {
        predictor.predict(script[static_cast<std::size_t>(predictor.presentTick() + 1)][me]);
    }
    predictor.reconcile();

    EXPECT_EQ(game::digest(predictor.confirmed()), ref.after[confirmedEnd]);
    EXPECT_EQ(game::digest(predictor.predicted()), ref.after[confirmedEnd + lead]);
    EXPECT_GT(predictor.stats().rollbacks, 10);
    EXPECT_GT(predictor.stats().maxDepth, 5);
    EXPECT_EQ(predictor.stats().rebuilds, 0);
    // The histogram holds every rollback; its top is the deepest.
    const auto& counts = predictor.stats().depthCounts;
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), int64_t{0}), predictor.stats().rollbacks);
    EXPECT_EQ(predictor.stats().depthPercentile(100), predictor.stats().maxDepth);
    EXPECT_LE(predictor.stats().depthPercentile(50), predictor.stats().depthPercentile(99));
}

TEST(RollbackStats, DepthPercentile) {
    // 100 rollbacks: 90 of depth 1, 9 of depth 3, 1 of depth 7.
    RollbackStats stats;
    stats.rollbacks = 100;
    stats.depthCounts = {0, 90, 0, 9, 0, 0, 0, 1};
    struct Case {
        int64_t percent, depth;
    };
    for (const Case c : {Case{1, 1}, Case{50, 1}, Case{90, 1}, Case{91, 3}, Case{99, 3},
                         Case{100, 7}}) {
        EXPECT_EQ(stats.depthPercentile(c.percent), c.depth) << c.percent;
    }
    EXPECT_EQ(RollbackStats{}.depthPercentile(99), 0);
}

TEST(Predictor, RightPredictionsNeedNoRollback) {
    // The others keep their first commands; the own one changes and is predicted right.
    Script script = scriptCommands(players, 300, 3, 5);
    for (std::size_t t = 1; t < script.size(); ++t) {
        for (std::size_t p = 0; p < players; ++p) {
            if (p != me) script[t][p] = "___";
        }
    }
    const auto ref = lockstep(startWorld(players, me), script);
    Predictor predictor(startWorld(players, me));
    for (int64_t t = 1; t <= 300; ++t) {
        predictor.predict(script[static_cast<std::size_t>(t)][me]);
        if (t > 6) confirmNext(predictor, script, ref.afterStep);
        EXPECT_EQ(predictor.reconcile(), 0);
        EXPECT_EQ(game::digest(predictor.predicted()), ref.after[static_cast<std::size_t>(t)]);
    }
    EXPECT_EQ(predictor.stats().rollbacks, 0);
}

TEST(Predictor, ConfirmedStreamPassingThePresentMovesItUp) {
    const Script script = scriptCommands(players, 40, 9);
    const auto ref = lockstep(startWorld(players, me), script);
    Predictor predictor(startWorld(players, me));
    for (int i = 0; i < 3; ++i) predictor.predict("jrs");
    for (int i = 0; i < 10; ++i) confirmNext(predictor, script, ref.afterStep);
    EXPECT_EQ(predictor.reconcile(), 0);
    EXPECT_EQ(predictor.presentTick(), 10);
    EXPECT_EQ(game::digest(predictor.predicted()), ref.after[10]);
    // And the prediction goes on from there.
    predictor.predict(script[11][me]);
    confirmNext(predictor, script, ref.afterStep);
    predictor.reconcile();
    EXPECT_EQ(game::digest(predictor.predicted()), ref.after[11]);
}

TEST(Predictor, DamagedConfirmedWorldIsRebuiltFromTheKeptCommands) {
    constexpr int64_t damagedAt = 150, lead = 5, end = 260;
    const Script script = scriptCommands(players, end, 21, 8);
    const auto ref = lockstep(startWorld(players, me), script);
    Predictor predictor(startWorld(players, me));
    for (int64_t t = 1; t <= damagedAt; ++t) {
        predictor.predict(script[static_cast<std::size_t>(t)][me]);
        confirmNext(predictor, script, ref.afterStep);
    }
    for (int64_t t = damagedAt + 1; t <= damagedAt + lead; ++t) {
        predictor.predict(script[static_cast<std::size_t>(t)][me]);
    }
    predictor.confirmedForTest().players[2].pos.x += 3;
    predictor.confirmedForTest().rnd.discard(1);
    ASSERT_NE(game::digest(predictor.confirmed()), ref.after[damagedAt]);

    predictor.rebuild();
    EXPECT_EQ(game::digest(predictor.confirmed()), ref.after[damagedAt]);
    EXPECT_EQ(predictor.reconcile(), lead);
    EXPECT_EQ(predictor.stats().rebuilds, 1);

    while (predictor.confirmedTick() < end) {
        if (predictor.presentTick() < end) {
            predictor.predict(script[static_cast<std::size_t>(predictor.presentTick() + 1)][me]);
        }
        confirmNext(predictor, script, ref.afterStep);
        predictor.reconcile();
    }
    EXPECT_EQ(game::digest(predictor.confirmed()), ref.after[end]);
    EXPECT_EQ(game::digest(predictor.predicted()), ref.after[end]);
}

TEST(Predictor, CommandsAreComparedByTheLettersThatMatter) {
    Script script = scriptCommands(players, 20, 4);
    for (auto& command : script[1]) command = "___";
    const auto ref = lockstep(startWorld(players, me), script);
    Predictor predictor(startWorld(players, me));
    // "x_z" plays as "___": predicting it for a confirmed "___" is no misprediction.
    predictor.predict("x_z");
    confirmNext(predictor, script, ref.afterStep);
    EXPECT_EQ(predictor.reconcile(), 0);
    EXPECT_THROW(predictor.setCommand(players, "___"), std::out_of_range);
}

}  // namespace
}  // namespace brallo::fast
