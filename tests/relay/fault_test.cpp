// Faulty clients through real loopback sockets: each fault drops only the faulty client, and
// the others go on in step, told once with "___" when the match had started.
#include <gtest/gtest.h>

#include <functional>

#include "server_thread.h"

namespace brallo::relay::test {
namespace {

// Three players, a 1 ms tick so the ticks come quickly, and a 300 ms timeout, which is the figure
// the silence cases expect in their log lines.
Options faultOptions() {
    Options options;
    options.players = 3;
    options.tick = std::chrono::milliseconds(1);
    options.timeout = std::chrono::milliseconds(300);
    return options;
}

// Three bytes: the player's letter, the tick's last digit and '_'; for example, player 2 in tick
// 13 gives "c3_". Each player and tick gets a different command, so a misrouted one fails the
// comparison.
std::string commandOf(int player, int tick) {
    return {static_cast<char>('a' + player), static_cast<char>('0' + tick % 10), '_'};
}

struct PlayFault {
    const char* name;
    std::function<void(TestClient&, int tick)> misbehave;  ///< instead of the command
    const char* logged;                                    ///< part of the drop's log line
};

class RelayPlayFault : public testing::TestWithParam<PlayFault> {};

// Player 1 misbehaves in tick 3; players 0 and 2 get "1" "___" once, then nothing for it.
TEST_P(RelayPlayFault, OthersGoOnInStepAndHearOfTheDropOnce) {
    ServerThread server(faultOptions());
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int p = 0; p < 3; ++p) {
        clients.push_back(std::make_unique<TestClient>(server.port()));
        clients[p]->setup();
    }
    // The match starts with a tick that holds only "GoOn", before anyone has sent a command.
    for (auto& client : clients) ASSERT_EQ(client->receiveTick(), std::vector<std::string>{"GoOn"});
    for (int tick = 1; tick <= 5; ++tick) {
        for (int p = 0; p < 3; ++p) {
            // The fault replaces player 1's command in tick 3. The next line keeps player 1 silent
            // from then on.
            if (p == 1 && tick == 3) GetParam().misbehave(*clients[1], tick);
            if (p == 1 && tick >= 3) continue;
            clients[p]->send(commandOf(p, tick));
        }
        // A survivor hears every other player in order, as its number and then its command, and
        // "GoOn" ends the tick. Player 1 appears as "___" in tick 3 only and is absent afterwards.
        // For example, player 0 in tick 3 expects {"1","___","2","c3_","GoOn"}.
        for (int p : {0, 2}) {
            std::vector<std::string> expected;
            for (int player = 0; player < 3; ++player) {
                if (player == p || (player == 1 && tick > 3)) continue;
                expected.push_back(std::to_string(player));
                expected.push_back(player == 1 && tick == 3 ? "___" : commandOf(player, tick));
            }
            expected.push_back("GoOn");
            EXPECT_EQ(clients[p]->receiveTick(), expected) << "tick " << tick << " player " << p;
        }
        // Player 1 reads its ticks only while it still plays; after the fault nothing is read from
        // it.
        if (tick < 3) clients[1]->receiveTick();
    }
    EXPECT_TRUE(clients[1]->connectionGone());
    // The log names the second connection "client 2", beside its player number.
    EXPECT_TRUE(server.waitForLog("player 1 (client 2) dropped at tick 3: " +
                                  std::string(GetParam().logged)));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RelayPlayFault,
    testing::Values(PlayFault{"disconnect", [](TestClient& c, int) { c.close(); }, "disconnected"},
                    PlayFault{"longCommand", [](TestClient& c, int) { c.send("j__s"); },
                              "protocol break: command \"j__s\" is not 3 bytes"},
                    PlayFault{"shortCommand", [](TestClient& c, int) { c.send("j_"); },
                              "protocol break: command \"j_\" is not 3 bytes"},
                    PlayFault{"secondCommandBeforeGoOn",
                              [](TestClient& c, int) {
                                  // The first command is valid; the second comes before the tick's
                                  // "GoOn", and that one is logged as out of turn.
                                  c.send("j__");
                                  c.send("c__");
                              },
                              "protocol break: \"c__\" out of turn"},
                    PlayFault{"silence", [](TestClient&, int) {},
                              "no command within 300 ms after GoOn"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetupFault {
    const char* name;
    std::function<void(TestClient&)> misbehave;
    const char* logged;
    // Selects which log prefix is expected: a numbered client frees its number, while an
    // unnumbered one is only a connection.
    bool numbered = false;  ///< the client was told its number ("me?") before the fault
};

class RelaySetupFault : public testing::TestWithParam<SetupFault> {};

// The client after player 0 fails its setup: number 1 goes to the next client, and the match
// that starts has no trace of it. A client holds a number only once it asked "me?".
TEST_P(RelaySetupFault, FreesThePlayerNumberForTheNextClient) {
    // `first` finishes setup as player 0, and `faulty`, the second connection, fails as the
    // parameter directs.
    ServerThread server(faultOptions());
    TestClient first(server.port()), faulty(server.port());
    first.setup();
    GetParam().misbehave(faulty);
    EXPECT_TRUE(faulty.connectionGone());
    EXPECT_TRUE(server.waitForLog(
        std::string(GetParam().numbered
                        ? "player 1 (client 2) left before the start, number freed: "
                        : "connection (client 2) left before the start: ") +
        GetParam().logged));
    TestClient replacement(server.port());
    // The second answer of setup() is the player number, so the freed 1 goes to the next client to
    // set up.
    EXPECT_EQ(replacement.setup()[1], "1");
    TestClient third(server.port());
    EXPECT_EQ(third.setup()[1], "2");
    // All three players are set up, so the match starts with a lone "GoOn" for each.
    for (auto* c : {&first, &replacement, &third})
        EXPECT_EQ(c->receiveTick(), std::vector<std::string>{"GoOn"});
    first.send("a1_");
    replacement.send("b1_");
    third.send("c1_");
    // Player 0 hears only players 1 and 2; the faulty client leaves no trace in the match.
    EXPECT_EQ(first.receiveTick(), (std::vector<std::string>{"1", "b1_", "2", "c1_", "GoOn"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RelaySetupFault,
    testing::Values(
        SetupFault{"disconnect",
                   [](TestClient& c) {
                       // The answer is read before closing, so setup had begun and the drop is
                       // logged as "disconnected".
                       c.send("count?");
                       c.receive();
                       c.close();
                   },
                   "disconnected"},
        SetupFault{"questionOutOfOrder", [](TestClient& c) { c.send("seed?"); },
                   "protocol break: expected \"count?\", got \"seed?\""},
        SetupFault{"questionRepeated",
                   [](TestClient& c) {
                       // The repeated question comes where "me?" is due.
                       c.send("count?");
                       c.send("count?");
                   },
                   "protocol break: expected \"me?\", got \"count?\""},
        SetupFault{"messageAfterOk",
                   [](TestClient& c) {
                       // Finishes setup, then sends a command while only two of three players are
                       // ready.
                       c.setup();
                       c.send("j__");
                   },
                   "protocol break: \"j__\" while waiting for the match to start", true},
        SetupFault{"silence", [](TestClient&) {}, "setup not begun within 300 ms"},
        SetupFault{"disconnectAfterItsNumber",
                   [](TestClient& c) {
                       // The client reads both answers, so it holds number 1 before it closes.
                       c.send("count?");
                       c.send("me?");
                       c.receive();
                       c.receive();
                       c.close();
                   },
                   "disconnected", true},
        SetupFault{"silenceAfterItsNumber",
                   [](TestClient& c) {
                       // Asks for its number but never finishes setup, so it hits the 300 ms
                       // timeout.
                       c.send("count?");
                       c.send("me?");
                   },
                   "setup not finished within 300 ms", true},
        SetupFault{"questionOutOfOrderAfterItsNumber",
                   [](TestClient& c) {
                       // "config?" arrives where "seed?" is due.
                       c.send("count?");
                       c.send("me?");
                       c.send("config?");
                   },
                   "protocol break: expected \"seed?\", got \"config?\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayFault, ClientThatNeverReadsIsDroppedAndTheServerGoesOn) {
    Options options = faultOptions();
    options.players = 1;
    // The long timeout makes the output cap, not the setup timeout, the cause of the drop.
    options.timeout = std::chrono::milliseconds(5000);
    // A configuration of 1 MiB that is never read overflows an output cap of 64 KiB (the cap is
    // 1 MiB in the real server); the client's small receive buffer keeps the kernel from taking
    // it all.
    ServerThread server(options, std::string(1 << 20, 'x'), 64 << 10);
    TestClient greedy(server.port(), 4096);
    // All four questions are sent without reading an answer; the 1 MiB configuration then passes
    // the 64 KiB cap.
    greedy.send("count?");
    greedy.send("me?");
    greedy.send("seed?");
    greedy.send("config?");
    EXPECT_TRUE(server.waitForLog("bytes of output not read"));
    TestClient next(server.port());
    // The relay still accepts clients after the drop; with one player, the count answer is "1".
    EXPECT_EQ(next.setup()[0], "1");
}

TEST(RelayFault, LastClientGoneEndsTheMatch) {
    Options options = faultOptions();
    options.players = 2;
    ServerThread server(options);
    // Each round of commands gives one tick, and three rounds are sent before the last client
    // leaves, hence "ended after 3 ticks".
    auto a = std::make_unique<TestClient>(server.port());
    auto b = std::make_unique<TestClient>(server.port());
    a->setup();
    b->setup();
    a->receiveTick();
    b->receiveTick();
    a->send("___");
    b->send("___");
    a->receiveTick();
    b->receiveTick();
    // Once a's client is gone, the next tick reports player 0 as "___". The tick after that holds
    // only "GoOn".
    a.reset();
    b->send("___");
    EXPECT_EQ(b->receiveTick(), (std::vector<std::string>{"0", "___", "GoOn"}));
    b->send("___");
    EXPECT_EQ(b->receiveTick(), std::vector<std::string>{"GoOn"});
    b.reset();
    EXPECT_TRUE(server.waitForLog("match 1 ended after 3 ticks"));
}

}  // namespace
}  // namespace brallo::relay::test
