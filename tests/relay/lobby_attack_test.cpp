// Attacks on the real relay's lobby with scripted clients: a client that joins and leaves
// without finishing its setup must not strand two ready players, a stream of connections that
// never finish must not keep two players from starting, and one address gets only so many
// setups at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "relay_process.h"
#include "test_client.h"

namespace brallo::support {
namespace {

/// Both players receive their first "GoOn" within `limit`.
void expectPlaying(TestClient& a, TestClient& b, std::chrono::milliseconds limit = 3s) {
    EXPECT_EQ(a.receiveTick(limit), std::vector<std::string>{"GoOn"});
    EXPECT_EQ(b.receiveTick(limit), std::vector<std::string>{"GoOn"});
}

TEST(LobbyAttack, AClientThatJoinsAndLeavesStrandsNobody) {
    RelayProcess relay({"--players", "2", "--tick-ms", "5"});
    TestClient a(relay.port());
    auto answersA = a.setup();
    TestClient x(relay.port());  // joins, asks one question, never finishes
    x.send("count?");
    ASSERT_EQ(x.receive(), "2");
    TestClient b(relay.port());
    auto answersB = b.setup();
    x.close();
    expectPlaying(a, b);
    EXPECT_NE(answersA[1], answersB[1]);
    EXPECT_EQ(answersA[2], answersB[2]);
}

struct Stream {
    const char* name;
    std::function<void(TestClient&)> behave;  ///< what each attacking connection does, then nothing
};

class LobbyStarvation : public ::testing::TestWithParam<Stream> {};

// Five attacking connections a second, from ten addresses in turn so that no address meets the
// setup limit, each left to the relay's timeout (10 s); six players arrive half a second apart
// in the middle of it. All of them play, within 3 s of their setup.
TEST_P(LobbyStarvation, PlayersStartWhileConnectionsThatNeverFinishKeepComing) {
    RelayProcess relay({"--players", "2", "--tick-ms", "5"});
    std::atomic<bool> attacking{true};
    std::thread attack([&] {
        std::vector<std::unique_ptr<TestClient>> open;
        for (std::uint32_t n = 0; attacking; ++n) {
            open.push_back(std::make_unique<TestClient>(relay.port(), 0, 0x7F000101 + n % 10));
            GetParam().behave(*open.back());
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(3s);
    std::vector<std::unique_ptr<TestClient>> players;
    for (std::uint32_t i = 0; i < 6; ++i) {
        players.push_back(std::make_unique<TestClient>(relay.port(), 0, 0x7F000002 + i));
        players.back()->setup();
        std::this_thread::sleep_for(500ms);
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
        EXPECT_EQ(players[i]->receiveTick(3s), std::vector<std::string>{"GoOn"}) << "player " << i;
    }
    attacking = false;
    attack.join();
    if (HasFailure()) ADD_FAILURE() << relay.log();
}

INSTANTIATE_TEST_SUITE_P(Streams, LobbyStarvation,
                         ::testing::Values(Stream{"Silent", [](TestClient&) {}},
                                           Stream{"AskForANumberThenStall",
                                                  [](TestClient& p) {
                                                      p.trySend("count?");
                                                      p.trySend("me?");
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Silent connections from one address (16 of them once made two real bots from the same
// address fail at once): the players who share the address still get in, each making the
// oldest silent connection go; only setups that have begun count against the newcomer.
TEST(LobbyAttack, SilentConnectionsMakeRoomForThePlayersSharingTheirAddress) {
    RelayProcess relay({"--players", "2", "--tick-ms", "5", "--setup-limit", "4"});
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<TestClient>(relay.port()));
    TestClient quiet(relay.port(), 0, 0x7F000002);  // from elsewhere, and never a word
    TestClient a(relay.port()), b(relay.port());
    a.setup();
    b.setup();
    expectPlaying(a, b);
    EXPECT_TRUE(silent[0]->connectionGone(3s));
    EXPECT_TRUE(relay.waitForLines(
        "(client 1) left before the start: setup not begun: a newer connection from its address "
        "needs the place",
        1));
    // Four setups that have begun: one more is refused.
    std::vector<std::unique_ptr<TestClient>> begun;
    for (int i = 0; i < 4; ++i) {
        begun.push_back(std::make_unique<TestClient>(relay.port()));
        begun.back()->trySend("count?");
        EXPECT_EQ(begun.back()->receive(), "2");
    }
    TestClient refused(relay.port());
    EXPECT_TRUE(refused.connectionGone(3s));
    EXPECT_TRUE(relay.waitForLines("refused: 4 setups from this address are unfinished", 1));
    // And a connection that never speaks goes after the first-byte time, not --timeout (10 s).
    EXPECT_TRUE(quiet.connectionGone(5s));
    EXPECT_TRUE(relay.waitForLines("setup not begun within 2000 ms", 1));
}

}  // namespace
}  // namespace brallo::support
