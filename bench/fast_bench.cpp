// The fast client's prediction and rollback per frame at a round trip of 250 ms (17 ticks
// predicted ahead of the confirmed ones at 16 ms a tick) with 8 players on map1: each frame
// confirms one tick, re-simulates from the confirmed world when that tick was mispredicted and
// predicts one more. Mispredicted every frame (the worst case) and every 8th frame (players
// changing their commands every few ticks). The goal is at most 1 ms a frame.
#include <benchmark/benchmark.h>

#include "brallo/fast/predictor.h"
#include "scripted_match.h"

namespace {

using brallo::fast::Predictor;
using namespace brallo::fast::testing_support;

constexpr int32_t players = 8, me = 0;
constexpr int64_t lead = 17, scriptTicks = 4096;

void rollbackPerFrame(benchmark::State& state) {
    const int64_t wrongEvery = state.range(0);
    // Others change their command at every tick that is to be mispredicted, and only then.
    auto script = scriptCommands(players, scriptTicks, 3, 1);
    for (std::size_t t = 1; t < script.size(); ++t) {
        if (static_cast<int64_t>(t) % wrongEvery != 0) script[t] = script[t - 1];
    }
    auto commandsOf = [&](int64_t t) -> const std::vector<std::string>& {
        return script[static_cast<std::size_t>(1 + (t - 1) % scriptTicks)];
    };
    Predictor predictor(startWorld(players, me));
    while (predictor.presentTick() < lead) predictor.predict(commandsOf(predictor.presentTick() + 1)[me]);

    int64_t depth = 0;
    for (auto _ : state) {
        const int64_t t = predictor.confirmedTick() + 1;
        const auto& now = commandsOf(t);
        const auto& before = commandsOf(t - 1);
        for (int32_t p = 0; p < players; ++p) {
            if (t == 1 || now[static_cast<std::size_t>(p)] != before[static_cast<std::size_t>(p)]) {
                predictor.setCommand(p, now[static_cast<std::size_t>(p)]);
            }
        }
        predictor.confirm();
        depth += predictor.reconcile();
        predictor.predict(commandsOf(predictor.presentTick() + 1)[me]);
        benchmark::DoNotOptimize(predictor.predicted().players.data());
    }
    state.counters["rollbacks"] = static_cast<double>(predictor.stats().rollbacks);
    state.counters["ticksResimulatedPerFrame"] =
        benchmark::Counter(static_cast<double>(depth), benchmark::Counter::kAvgIterations);
}

BENCHMARK(rollbackPerFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
