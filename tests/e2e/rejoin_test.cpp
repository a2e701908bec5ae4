// Rejoining a fast match end to end: the fault proxy cuts one bot's line during the match, the
// bot connects again with its seat's token, catches up and plays to the end, and every bot's
// digests equal the relay's record. Also a bot told not to rejoin ends with the cut, and the
// window client rejoins by itself and stays in step (its digest reports agree with the relay's).
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include "data_folder.h"
#include "fast_bots.h"
#include "harness.h"
#include "proxy_thread.h"

namespace brallo::e2e {
namespace {

// The checks below expect the second bot, the one given the proxy's port, to be the one whose line
// is cut; the first bot plays on a direct line to the relay for the whole match.
TEST(FastRejoin, ABotWhoseLineIsCutRejoinsAndHoldsTheRecordedWorld) {
    constexpr int64_t ticks = 900;  // about 14 s at 16 ms
    ScratchDir dir;
    Relay relay(dir, 2, 16, 4343);
    faultproxy::Faults faults;
    faults.cutAfter = 4000ms;  // about tick 250
    faults.cutFirst = 1;       // its reconnection passes
    ProxyThread proxy(relay.port(), faults);
    // Two seats on a two-player relay with 16 ms ticks: the first bot connects to the relay
    // directly, the second through the proxy, so only the second can be cut.
    auto bots = seatAiBots(dir, relay, {relay.port(), proxy.port()}, ticks);
    ASSERT_EQ(bots.size(), 2u);
    std::vector<std::string> outs;
    for (auto& bot : bots) {
        EXPECT_EQ(bot->wait(120s), std::optional<int>(0)) << bot->err();
        outs.push_back(bot->out());
    }
    // One cut and two accepted connections through the proxy: the first line was cut at about 4 s
    // and the reconnection got through and lasted to the end.
    EXPECT_EQ(proxy.proxy().connectionsCut(), 1u);
    EXPECT_EQ(proxy.proxy().connectionsAccepted(), 2u);
    const std::string err = bots[1]->err();
    EXPECT_NE(err.find("Connection lost after tick "), std::string::npos) << err;
    std::smatch caughtUp;
    // The first group captures the tick of the rejoin and the second the catch-up time in ms; both
    // are printed, and the time is kept as the test property catchUpMs.
    ASSERT_TRUE(std::regex_search(err, caughtUp,
                                  std::regex("Rejoined at tick ([0-9]+) .*caught up [0-9]+ ticks "
                                             "in ([0-9]+) ms")))
        << err;
    std::cout << "rejoined at tick " << caughtUp[1].str() << ", caught up in " << caughtUp[2].str()
              << " ms\n";
    ::testing::Test::RecordProperty("catchUpMs", caughtUp[2].str());

    // The relay prints its summary only at the end of the match, so waiting for it up to 10 s
    // means the whole log is there before it is searched.
    ASSERT_TRUE(
        waitUntil([&] { return relay.process().err().find("summary") != std::string::npos; }, 10s));
    const std::string log = relay.process().err();
    // Seat 1 was lost by client 2 and taken back by client 3: the rejoined bot counts as a new
    // client in the same seat.
    EXPECT_NE(log.find("player 1 (client 2) lost its connection at tick"), std::string::npos)
        << log;
    EXPECT_NE(log.find("player 1 (client 3) rejoined at tick"), std::string::npos) << log;
    EXPECT_EQ(log.find("desync"), std::string::npos) << log;
    EXPECT_EQ(log.find("not reclaimed"), std::string::npos) << log;
    EXPECT_NE(log.find("left the match (bye)"), std::string::npos) << log;
    const std::string record = relay.recordFile();
    ASSERT_FALSE(record.empty());
    // The bots' outputs are checked against the digests in the relay's record over all 900 ticks.
    expectRecordedDigests(record, ticks, outs);
}

// With --rejoin-within 1 the relay keeps a lost seat for 1 s, and --no-rejoin makes the cut bot
// give up, so the seat lapses.
TEST(FastRejoin, ABotToldNotToRejoinEndsWithTheCutAndItsSeatIsKeptForItsWindow) {
    ScratchDir dir;
    Relay relay(dir, 2, 16, 4344, "", {"--rejoin-within", "1"});
    faultproxy::Faults faults;
    faults.cutAfter = 1500ms;
    ProxyThread proxy(relay.port(), faults);
    auto stays = fastBot(dir, "stays",
                         {"127.0.0.1:" + std::to_string(relay.port()), "--ai", "--ticks", "400"});
    // Waiting for "as player 0" seats the bot that stays before the cut one connects, so the cut
    // bot is player 1.
    ASSERT_TRUE(waitUntil(
        [&] { return relay.process().err().find("as player 0") != std::string::npos; }, 10s));
    auto cut = fastBot(
        dir, "cut", {"127.0.0.1:" + std::to_string(proxy.proxy().port()), "--ai", "--no-rejoin"});
    // The cut bot has no --ticks, so it runs until the cut at 1.5 s and must exit with a status
    // other than 0, without trying to rejoin.
    EXPECT_NE(cut->wait(60s), std::optional<int>(0));
    EXPECT_EQ(cut->err().find("rejoining"), std::string::npos) << cut->err();
    EXPECT_EQ(stays->wait(60s), std::optional<int>(0)) << stays->err();
    const std::string log = relay.process().err();
    // Both lines come from the relay: one when the seat is held for 1 s and one when that time
    // runs out unclaimed.
    EXPECT_NE(log.find("its seat is kept for 1 s"), std::string::npos) << log;
    EXPECT_NE(log.find("its seat was not reclaimed within 1 s"), std::string::npos) << log;
}

// The client is skipped when its path is empty; it gets its address on standard input and is cut
// once after 3 s, as with the bot above.
TEST(FastRejoin, TheWindowClientRejoinsByItselfAndStaysInStep) {
    if (clientPath().empty()) GTEST_SKIP() << "the client is not part of this build";
    ScratchDir dir;
    Relay relay(dir, 2, 16, 4345);
    faultproxy::Faults faults;
    faults.cutAfter = 3000ms;
    faults.cutFirst = 1;
    ProxyThread proxy(relay.port(), faults);
    Process::Launch launch;
    launch.argv = {clientPath(), "--fast"};
    launch.workDir = dataDir();
    launch.env = support::headlessClientEnv();
    launch.input = "127.0.0.1:" + std::to_string(proxy.proxy().port()) + "\n";
    launch.outPath = dir.file("client.out");
    launch.errPath = dir.file("client.err");
    Process client(launch);
    // The client must hold seat 0 before the bot joins, so the lost-connection line below names
    // player 0.
    ASSERT_TRUE(waitUntil(
        [&] { return relay.process().err().find("as player 0") != std::string::npos; }, 20s));
    auto bot = fastBot(dir, "bot",
                       {"127.0.0.1:" + std::to_string(relay.port()), "--ai", "--ticks", "700"});
    // Rejoined, then more than two digest reports later: the relay found no difference.
    ASSERT_TRUE(
        waitUntil([&] { return client.out().find("Rejoined at tick") != std::string::npos; }, 30s))
        << client.out() << client.err() << relay.process().err();
    EXPECT_NE(client.out().find("Connection lost ("), std::string::npos) << client.out();
    EXPECT_EQ(bot->wait(60s), std::optional<int>(0)) << bot->err();
    // The client has no tick limit here, so it is stopped with SIGTERM once the bot has finished,
    // and must still exit with status 0.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(10s), std::optional<int>(0)) << client.err();
    ASSERT_TRUE(
        waitUntil([&] { return relay.process().err().find("summary") != std::string::npos; }, 10s))
        << relay.process().err();
    const std::string log = relay.process().err();
    EXPECT_NE(log.find("player 0 (client 1) lost its connection"), std::string::npos) << log;
    EXPECT_NE(log.find("rejoined at tick"), std::string::npos) << log;
    EXPECT_EQ(log.find("desync"), std::string::npos) << log;
    EXPECT_EQ(log.find("out of step"), std::string::npos) << log;
    // After the rejoin the client is client 3 in seat 0, and its end after SIGTERM must appear as
    // a drop at some tick.
    EXPECT_NE(log.find("player 0 (client 3) dropped at tick"), std::string::npos)
        << "it left with bye: " << log;
}

}  // namespace
}  // namespace brallo::e2e
