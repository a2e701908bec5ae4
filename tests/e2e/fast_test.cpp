// The fast protocol end to end: the bot and the window client negotiate it with a scripted relay
// (falling back to the game's rules, in one line, against a relay without it), and fast matches
// of real bots on the real relay, directly and through the fault proxy, hold the relay's world:
// every bot's digests equal the record's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "brallo/fast/messages.h"
#include "data_folder.h"
#include "faultproxy.h"
#include "harness.h"
#include "brallo/record/record.h"
#include "server.h"

namespace brallo::e2e {
namespace {

using support::ScriptedServer;

const std::string fallbackLine(fast::fallbackLine);

const std::vector<std::string> config = {"mode m\nmap map1\n"};

/// What a relay of the game's protocol does with the greeting.
enum class GameOnly { closes, answersOther, silent };

std::unique_ptr<Process> fastBot(const ScratchDir& dir, const std::string& name,
                                 const std::vector<std::string>& args) {
    Process::Launch launch;
    launch.argv = {botPath(), "--fast", "--data", dataDir()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.outPath = dir.file(name + ".out");
    launch.errPath = dir.file(name + ".err");
    return std::make_unique<Process>(launch);
}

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

/// "tick T digest D" lines from a record's digest lines.
std::vector<std::string> recordDigests(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const record::Recording record = record::readRecordingUpToCut(in);
    std::vector<std::string> lines;
    for (const auto& d : record.digests) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.digest));
        lines.push_back("tick " + std::to_string(d.tick) + " digest " + hex);
    }
    return lines;
}

/// Four AI bots play `ticks` ticks of a fast match; the bots at `proxied` go through `proxy`.
void playFastMatch(const faultproxy::Faults* faults, int64_t ticks) {
    ScratchDir dir;
    Relay relay(dir, 4, 16, 4242);
    std::unique_ptr<faultproxy::FaultProxy> proxy;
    std::thread proxyThread;
    if (faults) {
        proxy = std::make_unique<faultproxy::FaultProxy>("127.0.0.1", relay.port(), *faults);
        proxyThread = std::thread([&] { proxy->run(); });
    }
    std::vector<std::unique_ptr<Process>> bots;
    for (int i = 0; i < 4; ++i) {
        // Players 1 and 3 behind the proxy, when there is one.
        const uint16_t port = proxy && i % 2 == 1 ? proxy->port() : relay.port();
        bots.push_back(fastBot(dir, "bot" + std::to_string(i),
                               {"127.0.0.1:" + std::to_string(port), "--ai", "--ticks",
                                std::to_string(ticks), "--digest-every", "50"}));
        const std::string joined = "as player " + std::to_string(i);
        ASSERT_TRUE(waitUntil(
            [&] { return relay.process().err().find(joined) != std::string::npos; }, 10s));
    }
    std::vector<std::string> outs;
    for (auto& bot : bots) {
        EXPECT_EQ(bot->wait(120s), std::optional<int>(0)) << bot->err();
        outs.push_back(bot->out());
        EXPECT_EQ(count(bot->err(), "Fast match, ticks of"), 1u) << bot->err();
    }
    if (proxy) {
        proxy->stop();
        proxyThread.join();
    }
    ASSERT_TRUE(waitUntil([&] { return relay.process().err().find("summary") != std::string::npos; },
                          10s));
    const std::string record = relay.recordFile();
    ASSERT_FALSE(record.empty());
    auto expected = recordDigests(record);
    ASSERT_GE(expected.size(), static_cast<std::size_t>(ticks / 50));
    expected.resize(static_cast<std::size_t>(ticks / 50));
    for (std::size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(linesStarting(outs[i], "tick "), expected) << "bot " << i;
    }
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
