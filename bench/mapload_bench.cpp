// Loading a map text with very many weapon spots: the loader, which goes on from the last slot
// it filled, beside the plain rule applied spot by spot (each scan starts at the first slot).
// Both give the same table; the second is what map loading cost before.
#include <benchmark/benchmark.h>

#include <string>

#include "brallo/content/maptext.h"

namespace {

std::string spots(int count) {
    std::string text = "b:0|400|5000|40\r\n";
    for (int i = 0; i < count; ++i) text += "s:" + std::to_string(i % 5000) + "|390|0|0\r\n";
    return text;
}

void loader(benchmark::State& state) {
    const std::string text = spots(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        brallo::game::World world;
        brallo::game::Color bg;
        brallo::applyMapText(text, world, bg);
        benchmark::DoNotOptimize(world.things.data());
    }
}

void plainRule(benchmark::State& state) {
    const std::string text = spots(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        brallo::game::World world;
        brallo::readMapText(text, [&](const brallo::MapRecord& r) {
            if (r.name == "s") {
                brallo::game::addThing(world.things,
                                       brallo::game::weaponSpot(world, {r.x, r.y}, false));
            }
        });
        benchmark::DoNotOptimize(world.things.data());
    }
}

}  // namespace

BENCHMARK(loader)->Name("mapload/spots")->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(plainRule)
    ->Name("mapload/spots/plainRule")
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
