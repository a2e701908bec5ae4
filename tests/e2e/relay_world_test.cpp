// The relay's own worlds against real bots on loopback: the decision it logs and records is the
// one the bots' worlds and a replay reach, a decided match closes when asked, a match whose
// people left ends, in-process bots send what external ones would, configurations rotate, and
// the replay catches a record its build does not reproduce.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "brallo/record/record.h"
#include "harness.h"
#include "http_get.h"

namespace brallo::e2e {
namespace {

constexpr const char* oneKillConfig = "mode m\nmap map1\nwinPoints 1\n";

std::unique_ptr<Process> startBot(const ScratchDir& dir, const std::string& name,
                                  const std::vector<std::string>& args,
                                  const std::string& workDir = ".") {
    Process::Launch launch;
    launch.argv = {botPath()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.outPath = dir.file(name + ".out");
    launch.errPath = dir.file(name + ".err");
    launch.workDir = workDir;
    return std::make_unique<Process>(launch);
}

// Starts the bots one at a time, so that bot i is player i of the relay's first match.
std::vector<std::unique_ptr<Process>> startBots(const ScratchDir& dir, const Relay& relay,
                                                const std::vector<std::vector<std::string>>& args) {
    std::vector<std::unique_ptr<Process>> bots;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::vector<std::string> full = {relay.address(), "--data", dataDir()};
        full.insert(full.end(), args[i].begin(), args[i].end());
        bots.push_back(startBot(dir, "bot" + std::to_string(i), full));
        const std::string joined = "as player " + std::to_string(i);
        EXPECT_TRUE(waitUntil([&] { return relay.log().find(joined) != std::string::npos; }, 10s));
    }
    return bots;
}

// Walks left, turns and fires at the idle player at the spawn point, again and again.
std::string shooterScript() {
    std::string script;
    for (int i = 0; i < 30; ++i) script += "_l_\n";
    script += "_r_\n";
    for (int i = 0; i < 300; ++i) script += "__s\n___\n";
    return script;
}

record::Recording readRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return record::readRecording(in);
}

// "decided tick T winner W points ..." of a bot or replay, as "T W points ...".
std::string decisionOf(const std::string& out) {
    auto found = linesStarting(out, "decided tick ");
    EXPECT_EQ(found.size(), 1u) << out;
    return found.empty() ? "" : found[0].substr(std::string("decided tick ").size());
}

std::string recordedDecision(const record::RecordedResult& r) {
    std::string text = std::to_string(r.tick) + " winner " + std::to_string(r.winner) + " points";
    for (int32_t p : r.points) text += " " + std::to_string(p);
    return text;
}

TEST(RelayWorld, ScriptedMatchIsDecidedWhereTheBotsAndTheReplaySeeIt) {
    ScratchDir dir;
    writeFile(dir.file("config.txt"), oneKillConfig);
    writeFile(dir.file("shoot.txt"), shooterScript());
    Relay relay(dir, 2, 1, 4242, dir.file("config.txt"));
    auto bots =
        startBots(dir, relay,
                  {{"--script", dir.file("shoot.txt"), "--ticks", "600", "--digest-every", "50"},
                   {"--idle", "--ticks", "600", "--digest-every", "50"}});
    for (auto& bot : bots) ASSERT_EQ(bot->wait(60s), std::optional<int>(0)) << bot->err();
    ASSERT_TRUE(relay.waitForLines("summary:", 1));

    // The bots' own verdicts: the shooter wins, and both saw the decision in the same tick.
    const std::string decision = decisionOf(bots[0]->out());
    ASSERT_FALSE(decision.empty());
    EXPECT_EQ(decisionOf(bots[1]->out()), decision);
    EXPECT_NE(bots[0]->out().find("endState win"), std::string::npos);
    EXPECT_NE(bots[1]->out().find("endState lose"), std::string::npos);
    EXPECT_EQ(decision.find(" winner 0 "), decision.find(' '));

    // The relay's log line and the record's result line say the same.
    std::smatch m;
    const std::string tick = decision.substr(0, decision.find(' '));
    auto logged = relay.logLines("decided at tick " + tick + ": player 0 wins, points");
    EXPECT_EQ(logged.size(), 1u) << relay.log();
    record::Recording record = readRecord(relay.recordFile());
    EXPECT_EQ(record.version, 2);
    ASSERT_TRUE(record.result.has_value());
    EXPECT_EQ(recordedDecision(*record.result), decision);
    // Digest lines every 50 ticks, equal to the bots' "tick T digest D" lines.
    ASSERT_EQ(record.digests.size(), 12u);
    auto botDigests = linesStarting(bots[1]->out(), "tick ");
    ASSERT_EQ(botDigests.size(), 12u);
    for (std::size_t i = 0; i < botDigests.size(); ++i) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(record.digests[i].digest));
        EXPECT_EQ(botDigests[i],
                  "tick " + std::to_string(record.digests[i].tick) + " digest " + std::string(hex));
    }
    // The summary names the result and the drops of the two leaving bots.
    auto summary = relay.logLines("match 1 summary: 600 ticks in");
    ASSERT_EQ(summary.size(), 1u) << relay.log();
    EXPECT_NE(summary[0].find("result player 0 won at tick " + tick), std::string::npos);
    EXPECT_NE(summary[0].find("drops player"), std::string::npos);
    EXPECT_NE(summary[0].find("waited longest for client"), std::string::npos);

    // The replay, from another folder and without --data, checks every digest and prints the
    // same decision.
    auto replay = startBot(dir, "replay", {"--replay", relay.recordFile()}, dir.path());
    ASSERT_EQ(replay->wait(30s), std::optional<int>(0)) << replay->err();
    EXPECT_EQ(decisionOf(replay->out()), decision);

    // A record whose digest this build does not reproduce is caught at that tick.
    std::string text = readFile(relay.recordFile());
    auto at = text.find("digest 300 ");
    ASSERT_NE(at, std::string::npos);
    char& digit = text[at + 11];
    digit = digit == '0' ? '1' : '0';
    writeFile(dir.file("tampered.txt"), text);
    auto tampered = startBot(dir, "tampered", {"--replay", dir.file("tampered.txt")}, dir.path());
    EXPECT_EQ(tampered->wait(30s), std::optional<int>(1));
    EXPECT_NE(tampered->err().find("left the recorded match at tick 300"), std::string::npos)
        << tampered->err();
}

TEST(RelayWorld, StatusPortShowsPointsAndTheDecision) {
    ScratchDir dir;
    writeFile(dir.file("config.txt"), oneKillConfig);
    writeFile(dir.file("shoot.txt"), shooterScript());
    Relay relay(dir, 2, 2, 4242, dir.file("config.txt"), {"--http", "127.0.0.1:0"});
    std::smatch m;
    const std::string started = relay.log();
    ASSERT_TRUE(std::regex_search(started, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)")))
        << started;
    const auto http = static_cast<std::uint16_t>(std::stoi(m[1]));
    auto bots = startBots(
        dir, relay,
        {{"--script", dir.file("shoot.txt"), "--ticks", "2500"}, {"--idle", "--ticks", "2500"}});
    ASSERT_TRUE(relay.waitForLines("decided at tick", 1, 30s)) << relay.log();
    const std::string line = relay.logLines("decided at tick")[0];
    ASSERT_TRUE(std::regex_search(line, m, std::regex("decided at tick ([0-9]+): player 0 wins")));
    const int tick = std::stoi(m[1]);
    // The snapshot is four times a second; the match runs on for seconds after the decision.
    std::this_thread::sleep_for(600ms);
    support::HttpReply status = support::httpGet(http, "/status");
    ASSERT_EQ(status.code, 200) << status.head;
    auto doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["matchesDecided"], 1);
    ASSERT_EQ(doc["matches"].size(), 1u) << status.body;
    const auto& match = doc["matches"][0];
    EXPECT_EQ(match["state"], "running");
    EXPECT_EQ(match["decided"], true);
    EXPECT_EQ(match["winner"], 0);
    EXPECT_EQ(match["decidedAtTick"], tick);
    ASSERT_EQ(match["points"].size(), 2u);
    EXPECT_GE(match["points"][0].get<int>(), 1);
    const std::string metrics = support::httpGet(http, "/metrics").body;
    EXPECT_NE(metrics.find("\nbrallo_matches_decided_total 1\n"), std::string::npos) << metrics;
    for (auto& bot : bots) EXPECT_EQ(bot->wait(60s), std::optional<int>(0)) << bot->err();
}

TEST(RelayWorld, EndAfterWinClosesTheDecidedMatch) {
    ScratchDir dir;
    writeFile(dir.file("config.txt"), oneKillConfig);
    writeFile(dir.file("shoot.txt"), shooterScript());
    Relay relay(dir, 2, 1, 4242, dir.file("config.txt"), {"--end-after-win", "0.3"});
    // No --ticks: the bots play until the relay closes the match.
    auto bots = startBots(dir, relay, {{"--script", dir.file("shoot.txt")}, {"--idle"}});
    for (auto& bot : bots) {
        EXPECT_EQ(bot->wait(30s), std::optional<int>(1));
        EXPECT_NE(bot->err().find("closed the connection"), std::string::npos) << bot->err();
        EXPECT_EQ(linesStarting(bot->out(), "decided tick ").size(), 1u);
    }
    EXPECT_TRUE(relay.waitForLines("(closed 300 ms after the decision)", 1)) << relay.log();
    record::Recording record = readRecord(relay.recordFile());
    EXPECT_TRUE(record.finished);
    ASSERT_TRUE(record.result.has_value());
    // About 0.3 s at 1 ms ticks: the match ran on for a while, but not forever.
    EXPECT_GT(record.ticks.size(), static_cast<std::size_t>(record.result->tick));
}

TEST(RelayWorld, MatchOfBotsEndsWhenItsPeopleLeave) {
    ScratchDir dir;
    Relay relay(dir, 4, 1, 99, "", {"--fill-bots-after", "0"});
    auto bots = startBots(dir, relay, {{"--idle", "--ticks", "200"}});
    EXPECT_EQ(bots[0]->wait(30s), std::optional<int>(0)) << bots[0]->err();
    EXPECT_TRUE(
        relay.waitForLines("match 1 ended after 200 ticks, its last network client gone", 1))
        << relay.log();
    EXPECT_EQ(relay.logLines("in-process bots in seats 1 2 3").size(), 1u) << relay.log();
    record::Recording record = readRecord(relay.recordFile());
    EXPECT_TRUE(record.finished);
    EXPECT_EQ(record.ticks.size(), 200u);
}

TEST(RelayWorld, FillBotsAfterWaitsForALateSecondPlayer) {
    ScratchDir dir;
    Relay relay(dir, 3, 1, 99, "", {"--fill-bots-after", "1"});
    auto bots = startBots(dir, relay, {{"--idle", "--ticks", "20"}, {"--idle", "--ticks", "20"}});
    for (auto& bot : bots) EXPECT_EQ(bot->wait(30s), std::optional<int>(0)) << bot->err();
    EXPECT_EQ(relay.logLines("in-process bots in seats 2").size(), 1u) << relay.log();
}

// The same seeded match twice: a random bot in seat 0 with the relay's own bot in seat 1, then
// the same random bot with an external brallo-bot --ai in seat 1. The records must agree.
TEST(RelayWorld, InProcessBotSendsWhatAnExternalBotWould) {
    constexpr int ticks = 1500;
    auto play = [&](const ScratchDir& dir, bool inProcess) {
        writeFile(dir.file("config.txt"), "mode m\nmap map1\nwinPoints 2\n");
        std::vector<std::string> extra;
        if (inProcess) extra = {"--fill-bots-after", "0"};
        Relay relay(dir, 2, 0, 31337, dir.file("config.txt"), extra);
        std::vector<std::vector<std::string>> args = {
            {"--random", "5", "--ticks", std::to_string(ticks)}};
        if (!inProcess) args.push_back({"--ai", "--ticks", std::to_string(ticks)});
        auto bots = startBots(dir, relay, args);
        for (auto& bot : bots) EXPECT_EQ(bot->wait(60s), std::optional<int>(0)) << bot->err();
        EXPECT_TRUE(relay.waitForLines("summary:", 1));
        return readRecord(relay.recordFile());
    };
    ScratchDir inDir, outDir;
    record::Recording in = play(inDir, true);
    record::Recording out = play(outDir, false);
    ASSERT_EQ(in.ticks.size(), static_cast<std::size_t>(ticks));
    ASSERT_EQ(out.ticks.size(), static_cast<std::size_t>(ticks));
    for (int t = 0; t < ticks; ++t) ASSERT_EQ(in.ticks[t], out.ticks[t]) << "tick " << t + 1;
    EXPECT_EQ(in.digests, out.digests);
    EXPECT_EQ(in.result, out.result);
    // The AI did something: it did not idle through the match.
    std::size_t moves = 0;
    for (const auto& commands : in.ticks) moves += commands[1] != "___";
    EXPECT_GT(moves, static_cast<std::size_t>(ticks / 2));
}

TEST(RelayWorld, MatchesTakeTheConfigurationsInTurn) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("more"));
    writeFile(dir.file("a.txt"), "map tower\n");
    writeFile(dir.file("more/1.txt"), "map canyon\n");
    writeFile(dir.file("more/2.txt"), "map map1\n");
    Relay relay(dir, 1, 1, 7, dir.file("a.txt"), {"--config", dir.file("more")});
    std::vector<std::string> maps;
    for (int match = 1; match <= 4; ++match) {
        auto bot = startBot(dir, "bot" + std::to_string(match),
                            {relay.address(), "--data", dataDir(), "--idle", "--ticks", "3"});
        ASSERT_EQ(bot->wait(30s), std::optional<int>(0)) << bot->err();
        std::regex onMap("on ([a-z0-9]+)");
        std::smatch m;
        std::string err = bot->err();
        ASSERT_TRUE(std::regex_search(err, m, onMap)) << err;
        maps.push_back(m[1]);
        auto started = relay.logLines("match " + std::to_string(match) + " started:");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_NE(started[0].find("map " + maps.back() + " from"), std::string::npos) << started[0];
    }
    EXPECT_EQ(maps, (std::vector<std::string>{"tower", "canyon", "map1", "tower"}));
}

struct RefusedConfig {
    const char* name;
    const char* text;
    const char* problem;  ///< part of the message
};

void PrintTo(const RefusedConfig& c, std::ostream* out) {
    *out << c.name;
}

class RelayRefusesConfig : public testing::TestWithParam<RefusedConfig> {};

TEST_P(RelayRefusesConfig, AtStartWithStatus2NamingTheFileAndTheProblem) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("data/maps"));
    writeFile(dir.file("data/maps/good.txt"), "b:0|400|800|20\r\n");
    writeFile(dir.file("data/maps/broken.txt"), "b:0|400|800\r\n");
    writeFile(dir.file("data/maps/letters.txt"), "q:0|400|800|20\r\n");
    // A good configuration first: the bad one is found wherever it stands in the rotation.
    writeFile(dir.file("good.txt"), "map good\n");
    writeFile(dir.file("bad.txt"), GetParam().text);
    Process relay({relayPath(), "--port", "0", "--data", dir.file("data"), "--config",
                   dir.file("good.txt"), "--config", dir.file("bad.txt")});
    ASSERT_EQ(relay.wait(10s), std::optional<int>(2)) << relay.err();
    std::string err = relay.err();
    EXPECT_NE(err.find("brallo-relay: --config: \"" + dir.file("bad.txt") + "\": "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(GetParam().problem), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRefusesConfig,
    testing::Values(
        RefusedConfig{"MissingMap", "map nowhere\n", "map \"nowhere\": Cannot open file"},
        RefusedConfig{"MalformedMap", "map broken\n", "map \"broken\": Map text line 1"},
        RefusedConfig{"UnknownMapRecord", "map letters\n", "map \"letters\": Map error"},
        RefusedConfig{"UnknownCommand", "map good\njump high\n", "a client refuses it"},
        RefusedConfig{"UnknownWeapon", "map good\ngoldList {laser}\n", "cannot apply it"},
        RefusedConfig{"TevError", "map good\ngoldList {fireBall\n", "cannot apply it"},
        RefusedConfig{"BadWinPoints", "map good\nwinPoints many\n", "cannot apply it"},
        RefusedConfig{"LoneDot", ".", "cannot be sent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo::e2e
