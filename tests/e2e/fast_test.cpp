// The fast protocol end to end: the bot and the window client negotiate it with a scripted relay
// (falling back to the game's rules, in one line, against a relay without it), and fast matches
// of real bots on the real relay, directly and through the fault proxy, hold the relay's world:
// every bot's digests equal the record's.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "brallo/fast/messages.h"
#include "data_folder.h"
#include "fast_bots.h"
#include "harness.h"
#include "proxy_thread.h"
#include "server.h"

namespace brallo::e2e {
namespace {

using support::ScriptedServer;

const std::string fallbackLine(fast::fallbackLine);

const std::vector<std::string> config = {"mode m\nmap map1\n"};

/// What a relay of the game's protocol does with the greeting.
enum class GameOnly { closes, answersOther, silent };

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FastNegotiation, BotFallsBackToTheGameOnceAgainstARelayWithoutIt) {
    for (GameOnly relay : {GameOnly::closes, GameOnly::answersOther, GameOnly::silent}) {
        SCOPED_TRACE(static_cast<int>(relay));
        ScratchDir dir;
        ScriptedServer server;
        auto bot = fastBot(dir, "bot", {"127.0.0.1:" + std::to_string(server.port()), "--idle",
                                        "--ticks", "3", "--digest-every", "1"});
        ASSERT_TRUE(server.accept());
        EXPECT_EQ(server.receive(), std::optional<std::string>(std::string(fast::greeting)));
        if (relay == GameOnly::closes) server.closeClient();
        if (relay == GameOnly::answersOther) server.send("2");
        // The bot connects again and speaks the game's protocol from its first message.
        ASSERT_TRUE(server.accept(std::chrono::seconds(5)));
        ASSERT_TRUE(server.serveSetup("1", "0", "7", config));
        for (int tick = 1; tick <= 4; ++tick) {
            server.send("GoOn");
            if (tick <= 3) {
                EXPECT_EQ(server.receive(), std::optional<std::string>("___"));
            }
        }
        ASSERT_EQ(bot->wait(10s), std::optional<int>(0)) << bot->err();
        EXPECT_EQ(count(bot->err(), fallbackLine), 1u) << bot->err();
        EXPECT_EQ(linesStarting(bot->out(), "tick ").size(), 3u) << bot->out();
    }
}

TEST(FastNegotiation, BotPlaysAScriptedFastRelay) {
    ScratchDir dir;
    ScriptedServer server;
    auto bot = fastBot(dir, "bot", {"127.0.0.1:" + std::to_string(server.port()), "--idle",
                                    "--ticks", "60", "--digest-every", "10"});
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.receive(), std::optional<std::string>(std::string(fast::greeting)));
    server.send("fast 1 16");
    ASSERT_TRUE(server.serveSetup("2", "1", "7", config));
    server.send("mode fast");
    // The relay's clock: one tick every 16 ms, player 0 running right from tick 10.
    std::vector<std::string> received;
    for (int t = 1; t <= 60; ++t) {
        if (t == 10) server.send("k0 _r_");
        server.send("t" + std::to_string(t) + " -");
        std::this_thread::sleep_for(16ms);
        while (auto message = server.receive(0ms)) received.push_back(*message);
    }
    ASSERT_EQ(bot->wait(10s), std::optional<int>(0)) << bot->err();
    while (auto message = server.receive(500ms)) received.push_back(*message);
    EXPECT_EQ(count(bot->err(), fallbackLine), 0u);
    EXPECT_EQ(linesStarting(bot->out(), "tick ").size(), 6u) << bot->out();

    // Its own commands, one per tick in rising order (ticks confirmed before it got to them are
    // skipped); a digest of tick 50.
    int64_t last = 0, commands = 0;
    bool digest50 = false;
    for (const std::string& text : received) {
        auto message = fast::parseClientMessage(text);
        if (auto* c = std::get_if<fast::CommandMsg>(&message)) {
            EXPECT_GT(c->tick, last);
            last = c->tick;
            ++commands;
        }
        if (auto* d = std::get_if<fast::DigestMsg>(&message)) digest50 = digest50 || d->tick == 50;
    }
    EXPECT_GT(commands, 30);
    EXPECT_GE(last, 60);
    EXPECT_TRUE(digest50);
}

TEST(FastNegotiation, WindowClientFallsBackAndPlaysAScriptedFastRelay) {
    support::DataFolder data;
    for (bool fastRelay : {false, true}) {
        SCOPED_TRACE(fastRelay ? "fast relay" : "game-only relay");
        ScriptedServer server;
        Process client({clientPath(), "--fast"}, data.path(), support::headlessClientEnv());
        client.writeStdin("127.0.0.1:" + std::to_string(server.port()) + "\n");
        ASSERT_TRUE(server.accept());
        EXPECT_EQ(server.receive(), std::optional<std::string>(std::string(fast::greeting)));
        if (fastRelay) {
            server.send("fast 1 16");
        } else {
            server.closeClient();
            ASSERT_TRUE(server.accept(std::chrono::seconds(5)));
        }
        ASSERT_TRUE(server.serveSetup("2", "0", "7", config));
        bool mainLoop = false, fellBack = false;
        while (auto line = client.readLine()) {
            fellBack = fellBack || *line == fallbackLine;
            if (*line == "main loop") {
                mainLoop = true;
                break;
            }
        }
        ASSERT_TRUE(mainLoop) << client.err();
        EXPECT_EQ(fellBack, !fastRelay);
        if (fastRelay) {
            server.send("mode fast");
            for (int t = 1; t <= 10; ++t) server.send("t" + std::to_string(t) + " -");
            // The own commands follow the relay's clock, ahead of the confirmed ticks.
            std::optional<fast::CommandMsg> first;
            ASSERT_TRUE(waitUntil(
                [&] {
                    auto m = server.receive(50ms);
                    if (m && !m->empty() && m->front() == 'c') {
                        first = std::get<fast::CommandMsg>(fast::parseClientMessage(*m));
                    }
                    return first.has_value();
                },
                10s));
            // Tick 1 was confirmed with "mode fast" or soon after: the first own tick is later.
            EXPECT_GE(first->tick, 2);
            EXPECT_EQ(first->command, "___");
        } else {
            server.send("GoOn");
            EXPECT_EQ(server.receive()->size(), 3u);  // the game's command
        }
        client.signal(SIGTERM);
        client.wait(5s);
    }
}

// ---- The real relay ----

/// Four AI bots play `ticks` ticks of a fast match; with `faults`, players 1 and 3 play through
/// the fault proxy.
void playFastMatch(const faultproxy::Faults* faults, int64_t ticks) {
    ScratchDir dir;
    Relay relay(dir, 4, 16, 4242);
    std::optional<ProxyThread> proxy;
    if (faults) proxy.emplace(relay.port(), *faults);
    const std::uint16_t odd = proxy ? proxy->port() : relay.port();
    auto bots = seatAiBots(dir, relay, {relay.port(), odd, relay.port(), odd}, ticks);
    ASSERT_EQ(bots.size(), 4u);
    std::vector<std::string> outs;
    for (auto& bot : bots) {
        EXPECT_EQ(bot->wait(120s), std::optional<int>(0)) << bot->err();
        outs.push_back(bot->out());
        EXPECT_EQ(count(bot->err(), "Fast match, ticks of"), 1u) << bot->err();
    }
    // The proxy still carries the bots' last words (a "bye" waits out its delay and stalls).
    const bool ended =
        waitUntil([&] { return relay.process().err().find("summary") != std::string::npos; }, 10s);
    proxy.reset();
    ASSERT_TRUE(ended) << relay.process().err();
    const std::string record = relay.recordFile();
    ASSERT_FALSE(record.empty());
    expectRecordedDigests(record, ticks, outs);
    // The match was played by the relay's clock, never waiting for a client.
    const std::string log = relay.process().err();
    EXPECT_NE(log.find("plays fast"), std::string::npos) << log;
    EXPECT_EQ(log.find("desync"), std::string::npos) << log;
    // The pace it kept, for the report (no assertion of speed here).
    std::smatch rate;
    if (std::regex_search(log, rate, std::regex("([0-9.]+) ticks/s"))) {
        ::testing::Test::RecordProperty("ticksPerSecond", rate[1].str());
        std::cout << "relay pace: " << rate[1].str() << " ticks/s\n";
    }
}

TEST(FastMatchOnTheRelay, FourAiBotsHoldTheRecordedWorld) {
    playFastMatch(nullptr, 600);
}

TEST(FastMatchOnTheRelay, ThroughDelayJitterAndStallsTheWorldsStillAgree) {
    faultproxy::Faults faults;
    faults.delay = 60ms;
    faults.jitter = 30ms;
    faults.stall = 150ms;
    faults.stallEvery = 2000ms;
    faults.seed = 9;
    playFastMatch(&faults, 600);
}

}  // namespace
}  // namespace brallo::e2e
