// The relay core's cost per match-tick, from memory without sockets: a 4-player match of
// network clients with and without the relay's world, and a match of one client and 8
// in-process bots, each by the game's protocol (lockstep) and by the fast protocol (the relay's
// clock). Reads map1 from the data folder of the build (build/data).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brallo/content/data_folder.h"
#include "brallo/content/maptext.h"
#include "brallo/frame/frame.h"
#include "framed.h"
#include "relay/core/relay.h"

namespace {

using brallo::relay::ClientId;
using brallo::relay::Clock;
using brallo::support::framed;

std::shared_ptr<const brallo::relay::ConfigSet> configs(std::int32_t players, bool world) {
    auto readMap = [](const std::string& name) {
        return brallo::readFileBytes(
            (brallo::defaultDataFolder() / "maps" / (name + ".txt")).string());
    };
    auto config = brallo::relay::checkConfig(
        "bench", "mode m\nmap map1\nwinPoints 1000\ngoldList {purpleBall fallBall}\n", players,
        readMap);
    if (!world) config.mapText.reset();
    return std::make_shared<const brallo::relay::ConfigSet>(
        std::vector<brallo::relay::MatchConfig>{config});
}

// One match of `players` seats, `clients` of them network clients driven from here, the rest
// in-process bots; every iteration is one tick: each client's command, then the relay's step.
// With `fast` the clients greet first; every iteration is then each client's command for the
// open tick and the relay's confirmation at its deadline.
void matchTicks(benchmark::State& state, std::int32_t players, std::int32_t clients, bool world,
                bool fast = false) {
    brallo::relay::RelaySettings settings;
    settings.players = players;
    settings.seed = 1;
    settings.configs = configs(players, world);
    settings.tick = std::chrono::milliseconds(fast ? 16 : 0);
    if (clients < players) settings.fillBotsAfter = std::chrono::milliseconds(0);
    brallo::relay::Relay relay(settings, [](const std::string&) {});
    Clock::time_point now{};
    std::vector<ClientId> ids;
    std::string setup;
    if (fast) setup += framed({"fast? 1"});
    for (auto q : {"count?", "me?", "seed?", "config?", "ok"}) setup += framed({q});
    for (std::int32_t i = 0; i < clients; ++i) ids.push_back(relay.connect(now));
    for (ClientId id : ids) relay.receive(id, setup, now);
    std::vector<brallo::relay::Outgoing> out;
    relay.takeOutgoing(out);
    const std::string commands[] = {framed({"jr_"}), framed({"_rs"}), framed({"_l_"}),
                                    framed({"c_s"})};
    std::size_t k = 0;
    if (fast) {
        const char* letters[] = {"jr_", "_rs", "_l_", "c_s"};
        std::int64_t tick = 1;
        std::string message;
        for (auto _ : state) {
            for (ClientId id : ids) {
                message = "c" + std::to_string(tick) + " " + letters[k++ % 4];
                relay.receive(id, framed({message}), now);
            }
            now += std::chrono::milliseconds(16);
            relay.advance(now);
            relay.takeOutgoing(out);
            ++tick;
        }
        state.SetItemsProcessed(state.iterations());
        return;
    }
    for (auto _ : state) {
        now += std::chrono::milliseconds(16);
        for (ClientId id : ids) relay.receive(id, commands[k++ % 4], now);
        relay.takeOutgoing(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MatchTick4PlayersWithWorld(benchmark::State& state) {
    matchTicks(state, 4, 4, true);
}
void BM_MatchTick4PlayersWithoutWorld(benchmark::State& state) {
    matchTicks(state, 4, 4, false);
}
void BM_MatchTick8InProcessBots(benchmark::State& state) {
    matchTicks(state, 9, 1, true);
}

void BM_FastMatchTick4PlayersWithWorld(benchmark::State& state) {
    matchTicks(state, 4, 4, true, true);
}
void BM_FastMatchTick4PlayersWithoutWorld(benchmark::State& state) {
    matchTicks(state, 4, 4, false, true);
}
void BM_FastMatchTick8InProcessBots(benchmark::State& state) {
    matchTicks(state, 9, 1, true, true);
}

BENCHMARK(BM_MatchTick4PlayersWithWorld);
BENCHMARK(BM_MatchTick4PlayersWithoutWorld);
BENCHMARK(BM_MatchTick8InProcessBots);
BENCHMARK(BM_FastMatchTick4PlayersWithWorld);
BENCHMARK(BM_FastMatchTick4PlayersWithoutWorld);
BENCHMARK(BM_FastMatchTick8InProcessBots);

}  // namespace

BENCHMARK_MAIN();
