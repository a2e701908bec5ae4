// The relay core's cost per match-tick, from memory without sockets: a 4-player match of
// network clients with and without the relay's world, and a match of one client and 8
// in-process bots. Reads map1 from the data folder of the build (build/data).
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
void matchTicks(benchmark::State& state, std::int32_t players, std::int32_t clients, bool world) {
    brallo::relay::RelaySettings settings;
    settings.players = players;
    settings.seed = 1;
    settings.configs = configs(players, world);
    settings.tick = std::chrono::milliseconds(0);
    if (clients < players) settings.fillBotsAfter = std::chrono::milliseconds(0);
    brallo::relay::Relay relay(settings, [](const std::string&) {});
    Clock::time_point now{};
    std::vector<ClientId> ids;
    std::string setup;
    for (auto q : {"count?", "me?", "seed?", "config?", "ok"}) setup += framed({q});
    for (std::int32_t i = 0; i < clients; ++i) ids.push_back(relay.connect(now));
    for (ClientId id : ids) relay.receive(id, setup, now);
    std::vector<brallo::relay::Outgoing> out;
    relay.takeOutgoing(out);
    const std::string commands[] = {framed({"jr_"}), framed({"_rs"}), framed({"_l_"}),
                                    framed({"c_s"})};
    std::size_t k = 0;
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

BENCHMARK(BM_MatchTick4PlayersWithWorld);
BENCHMARK(BM_MatchTick4PlayersWithoutWorld);
BENCHMARK(BM_MatchTick8InProcessBots);

}  // namespace

BENCHMARK_MAIN();
