// One address against the others, on the real relay: an attacker (127.0.0.1) holds as many
// silent connections as it can, and the others (127.0.0.2, and players sharing the attacker's
// address) must still get in.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "relay_process.h"
#include "spectator_client.h"
#include "test_client.h"

namespace brallo::hostile {
namespace {

using relay::test::SpectatorClient;
using support::RelayProcess;
using namespace std::chrono_literals;

// 1,024 silent connections from one address once locked everyone out of the spectator port;
// scaled down: 120 against a limit of 30, and then 24 others from two other addresses.
TEST(OneAddress, CannotLockOthersOutOfTheSpectatorPort) {
    RelayProcess relay({"--spectators", "127.0.0.1:0", "--spectator-limit", "30", "--setup-limit",
                        "16"});
    const std::uint16_t port = relay::test::spectatorPortOf(relay);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<SpectatorClient>> silent;
    for (int i = 0; i < 120; ++i)
        silent.push_back(std::make_unique<SpectatorClient>(port, 0, "127.0.0.1"));
    // Every one got its list or a refusal, so the relay has seen them all.
    for (auto& s : silent) EXPECT_NE(s->list(), "");
    std::vector<std::unique_ptr<SpectatorClient>> others;
    for (int i = 0; i < 24; ++i) {
        others.push_back(std::make_unique<SpectatorClient>(port, 0, i % 2 ? "127.0.0.2" : "127.0.0.3"));
        EXPECT_EQ(others.back()->list(), "brallo-spectate 1\nmatches 0\n") << "spectator " << i;
        others.back()->send("wat");  // begun: no longer silent
    }
    // And one more from the attacker's own address: the oldest silent one makes room.
    SpectatorClient neighbour(port, 0, "127.0.0.1");
    EXPECT_EQ(neighbour.list(), "brallo-spectate 1\nmatches 0\n");
    // The attacker holds what the others leave at most, and those pushed out were told why.
    std::size_t open = 0, told = 0;
    for (auto& s : silent) {
        std::string rest = s->available(100ms);
        if (rest.find("refused") != std::string::npos) ++told;
        if (!s->closedByRelay()) ++open;
    }
    EXPECT_LE(open, 30u - others.size() - 1);
    EXPECT_EQ(told + open, silent.size());
}

}  // namespace
}  // namespace brallo::hostile
