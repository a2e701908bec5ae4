// The relay core with worlds, from memory with made-up times: when in-process bots take their
// seats, what they answer, and that a match of bots ends with its last network client.
#include <gtest/gtest.h>

#include <algorithm>

#include "framed.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;

using support::framed;

class RelayCoreBots : public testing::Test {
  protected:
    void start(std::optional<std::chrono::milliseconds> fillAfter, std::int32_t players = 3) {
        RelaySettings s;
        s.players = players;
        s.seed = 9;
        auto readMap = [](const std::string&) { return std::string("b:0|400|800|20\r\n"); };
        s.configs = std::make_shared<const ConfigSet>(
            std::vector<MatchConfig>{checkConfig("test", "map flat\n", players, readMap)});
        s.tick = 0ms;
        s.fillBotsAfter = fillAfter;
        relay_ = std::make_unique<Relay>(s, [this](const std::string& l) { log_.push_back(l); });
    }
    bool logged(const std::string& text) const {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    }
    std::string sentTo(ClientId id) {
        std::string bytes;
        for (auto& o : relay_->takeOutgoing())
            if (o.client == id) bytes += o.bytes;
        return bytes;
    }

    std::vector<std::string> log_;
    std::unique_ptr<Relay> relay_;
    Clock::time_point t0{};
};

TEST_F(RelayCoreBots, SeatsAreFilledOnlyOnceTheWaitIsOver) {
    start(2s);
    ClientId a = relay_->connect(t0);
    relay_->receive(a, framed({"count?", "me?", "seed?", "config?", "ok"}), t0);
    EXPECT_EQ(relay_->nextDeadline(), t0 + 2s);
    relay_->advance(t0 + 1999ms);
    EXPECT_FALSE(logged("in-process bots"));
    // A client still in setup holds no seat: the bots take every seat no ready client holds.
    ClientId b = relay_->connect(t0 + 1s);
    relay_->advance(t0 + 2s);
    EXPECT_TRUE(logged("match 1: in-process bots in seats 1 2"));
    EXPECT_TRUE(logged("match 1 started"));
    relay_->receive(b, framed({"count?", "me?"}), t0 + 2s);
    EXPECT_TRUE(logged("client " + std::to_string(b) + " joined match 2"));
    // The bots' commands for tick 1 reach the client with the first tick's forwarding.
    sentTo(a);
    relay_->receive(a, framed({"___"}), t0 + 2s);
    std::string toA = sentTo(a);
    EXPECT_NE(toA.find(framed({"2"})), std::string::npos);
    EXPECT_EQ(toA.substr(toA.size() - 5), framed({"GoOn"}));
}

TEST_F(RelayCoreBots, AMatchOfBotsEndsWithItsLastNetworkClient) {
    start(0ms);
    ClientId a = relay_->connect(t0);
    EXPECT_FALSE(logged("in-process bots")) << "bots wait for a ready client";
    relay_->receive(a, framed({"count?", "me?", "seed?", "config?", "ok"}), t0);
    EXPECT_TRUE(logged("in-process bots in seats 1 2"));
    EXPECT_TRUE(logged("match 1 started"));
    for (int tick = 0; tick < 5; ++tick) relay_->receive(a, framed({"_r_"}), t0 + 1ms);
    relay_->drop(a, "disconnected", t0 + 2ms);
    EXPECT_TRUE(logged("match 1 ended after 5 ticks, its last network client gone"));
    EXPECT_TRUE(logged("match 1 summary: 5 ticks"));
    EXPECT_EQ(relay_->matchCount(), 0u);
    EXPECT_EQ(relay_->clientCount(), 0u);
    EXPECT_FALSE(relay_->nextDeadline().has_value());
}

// With nothing left for bots to take, the ready client that took the last place starts the
// match as it would without bots (it once waited forever for a bot that never came).
TEST_F(RelayCoreBots, TheLastPlaceTakenStartsTheMatchWhenNoSeatIsLeftForBots) {
    start(0ms, 1);
    ClientId a = relay_->connect(t0);
    relay_->receive(a, framed({"count?", "me?", "seed?", "config?", "ok"}), t0);
    EXPECT_FALSE(logged("in-process bots"));
    EXPECT_TRUE(logged("match 1 started"));
    std::string toA = sentTo(a);
    ASSERT_GE(toA.size(), 5u);
    EXPECT_EQ(toA.substr(toA.size() - 5), framed({"GoOn"}));
}

TEST_F(RelayCoreBots, AClientLeavingBeforeTheStartTakesTheBotsAndTheTimerWithIt) {
    start(5s);
    ClientId a = relay_->connect(t0);
    relay_->drop(a, "disconnected", t0 + 1s);
    EXPECT_EQ(relay_->matchCount(), 0u);
    EXPECT_FALSE(relay_->nextDeadline().has_value());
}

}  // namespace
}  // namespace brallo::relay
