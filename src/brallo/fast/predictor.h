// Prediction and rollback for a fast match: the confirmed world (every tick the relay confirmed)
// and a predicted world at the client's present tick, ahead of it. Reads the confirmed commands
// and the own sampled commands; called by the fast session driver, the tests and the benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "brallo/game/world.h"

namespace brallo::fast {

/// A three-byte command as the world reads it.
using Command = std::array<char, 3>;
Command toCommand(std::string_view text);

/// How much re-simulation the prediction has cost.
struct RollbackStats {
    int64_t rollbacks = 0;     ///< reconciliations that re-simulated
    int64_t lastDepth = 0;     ///< ticks re-simulated by the last one
    int64_t maxDepth = 0;
    int64_t totalDepth = 0;    ///< all ticks re-simulated
    int64_t rebuilds = 0;      ///< rebuilds from the start (a digest the relay refused)
    std::vector<int64_t> depthCounts;  ///< [d]: reconciliations that re-simulated d ticks

    /// The least depth that at least `percent` % of the rollbacks did not exceed (0 without
    /// any rollback).
    int64_t depthPercentile(int64_t percent) const;
};

class Predictor {
  public:
    /// Sees the confirmed world of `tick` between its step and its commands.
    using AfterStep = std::function<void(int64_t tick, const game::World&)>;

    /// `start`: the world after setup and map load, before tick 1. Every player's command
    /// starts as "___".
    explicit Predictor(game::World start);

    int32_t players() const { return static_cast<int32_t>(current_.size()); }

    /// From the next confirmed tick on, `player`'s command is `command` (three bytes; the
    /// caller checks the player's range).
    void setCommand(int32_t player, std::string_view command);
    /// Confirms the next tick: steps the confirmed world, shows it to `afterStep`, applies every
    /// player's command. Notes whether the prediction of this tick was wrong; the predicted
    /// world follows at the next reconcile().
    void confirm(const AfterStep& afterStep = {});
    /// Rebuilds the confirmed world from the start with every confirmed command kept; the
    /// prediction is re-simulated at the next reconcile().
    void rebuild();

    /// Simulates the next predicted tick: the own command `own` (applied at once), every other
    /// player's last confirmed command.
    void predict(std::string_view own);
    /// Makes the predicted world agree with what was confirmed since the last call: after a
    /// wrong prediction, re-simulates from the confirmed world to the present tick (returns the
    /// number of ticks re-simulated); when the confirmed stream has passed the present tick,
    /// the present tick moves up to it. Returns 0 when nothing was re-simulated.
    int64_t reconcile();

    const game::World& confirmed() const { return confirmed_; }
    const game::World& predicted() const { return predicted_; }
    int64_t confirmedTick() const { return confirmedTick_; }
    int64_t presentTick() const { return presentTick_; }
    const RollbackStats& stats() const { return stats_; }

    /// The confirmed world to damage in tests of rebuild().
    game::World& confirmedForTest() { return confirmed_; }

  private:
    struct Change {
        int64_t tick;  ///< the first tick the command applies to
        int32_t player;
        Command command;
    };
    /// The own command of a predicted tick and every command the prediction applied there.
    struct Predicted {
        Command own;
        std::vector<Command> commands;
    };

    static void play(game::World& world, const std::vector<Command>& commands);
    void simulatePredicted(Predicted& tick);

    game::World start_;
    game::World confirmed_;
    game::World predicted_;
    int64_t confirmedTick_ = 0;
    int64_t presentTick_ = 0;
    std::vector<Command> current_;  ///< the commands of the last confirmed tick
    std::vector<Command> next_;     ///< the commands of the next confirmed tick
    std::vector<Change> changes_;   ///< every confirmed change, for rebuild()
    std::deque<Predicted> ahead_;   ///< ticks confirmedTick_ + 1 .. presentTick_
    bool wrong_ = false;            ///< a confirmed tick differed from its prediction
    RollbackStats stats_;
};

}  // namespace brallo::fast
