// Spectators of the real relay: matches of a brallo-bot process and in-process bots, watched
// from the start and late (the bytes of the match's record file), through a delay (with the
// status port's counts), and by a spectator that never reads, which is dropped while its match
// keeps the pace of a witness match.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "process.h"
#include "relay_process.h"
#include "spectator_client.h"

namespace brallo::relay::test {
namespace {

using support::Process;
using support::RelayProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A brallo-bot process playing `ticks` ticks on the relay's game port.
std::unique_ptr<Process> bot(const RelayProcess& relay, int ticks) {
    return std::make_unique<Process>(
        std::vector<std::string>{BRALLO_BOT_PATH, relay.address(), "--ticks", std::to_string(ticks),
                                 "--data", std::string(BRALLO_BINARY_DIR) + "/data"});
}

// The tick the match list shows for `match`, -1 when it is not listed.
long listedTick(std::uint16_t port, int match) {
    SpectatorClient probe(port);
    std::smatch m;
    std::string list = probe.list();
    std::regex line("match " + std::to_string(match) + " map [^ ]+ players [0-9]+ tick ([0-9]+) ");
    return std::regex_search(list, m, line) ? std::stol(m[1]) : -1;
}

std::string httpGet(std::uint16_t port, const std::string& path) {
    SpectatorClient http(port);
    http.send("GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
    std::string reply = http.rest(5s);
    auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

long lastTickIn(const std::string& text) {
    static const std::regex tick("\ntick ([0-9]+) ");
    long last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tick);
         it != std::sregex_iterator(); ++it)
        last = std::stol((*it)[1]);
    return last;
}

TEST(RelaySpectate, WatchersFromTheStartAndLateReceiveTheRecordFileByteForByte) {
    fs::path dir = fs::temp_directory_path() / ("brallo-spectate-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        RelayProcess relay({"--players", "3", "--fill-bots-after", "0", "--tick-ms", "4",
                            "--record", dir.string(), "--spectators", "127.0.0.1:0"});
        std::uint16_t port = spectatorPortIn(relay.log());
        ASSERT_NE(port, 0) << relay.log();
        auto player = bot(relay, 800);
        ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
        SpectatorClient early(port);
        EXPECT_NE(early.list().find("match 1 map map1 players 3 tick "), std::string::npos);
        early.send("watch 1\n");
        auto until = std::chrono::steady_clock::now() + 20s;
        while (listedTick(port, 1) < 400 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        SpectatorClient late(port);
        late.list();
        late.send("watch 1\n");
        std::string fromStart = early.rest();
        std::string fromLate = late.rest();
        EXPECT_EQ(player->wait(20s), 0);
        ASSERT_TRUE(relay.waitForLines("match 1 ended", 1));
        EXPECT_TRUE(early.closedByRelay() && late.closedByRelay());
        std::string file;
        for (const auto& entry : fs::directory_iterator(dir)) file = readFile(entry.path());
        EXPECT_EQ(file.substr(file.size() - 8), "end 800\n");
        EXPECT_TRUE(fromStart == file) << fromStart.size() << " bytes, the file " << file.size();
        EXPECT_TRUE(fromLate == file) << fromLate.size() << " bytes, the file " << file.size();
    }
    fs::remove_all(dir);
}

TEST(RelaySpectate, TheDelayHoldsTicksBackAndTheStatusCountsSpectators) {
    RelayProcess relay({"--players", "2", "--fill-bots-after", "0", "--tick-ms", "10",
                        "--spectator-delay", "1", "--spectators", "127.0.0.1:0", "--http",
                        "127.0.0.1:0"});
    std::uint16_t port = spectatorPortIn(relay.log());
    std::smatch m;
    std::string log = relay.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("status over HTTP on [^ ]*:([0-9]+) ")));
    auto http = static_cast<std::uint16_t>(std::stoi(m[1]));
    auto player = bot(relay, 400);
    ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
    SpectatorClient watcher(port);
    watcher.list();
    watcher.send("watch 1\n");
    long seen = 0;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (seen < 50 && std::chrono::steady_clock::now() < until)
        seen = lastTickIn(watcher.available(50ms));
    ASSERT_GE(seen, 50);
    // 1 s at 100 ticks per second: the match is 100 ticks ahead of what was sent. The status
    // is read after the stream, so its tick can only be further on.
    std::this_thread::sleep_for(300ms);
    seen = lastTickIn(watcher.available(0ms));
    auto status = nlohmann::json::parse(httpGet(http, "/status"));
    long tick = status["matches"][0]["tick"].get<long>();
    EXPECT_LE(seen + 100, tick - 1) << "seen " << seen;
    EXPECT_GE(seen + 100, tick - 40) << "the stream follows live, 100 ticks behind";
    EXPECT_EQ(status["spectators"], 1);
    EXPECT_EQ(status["matches"][0]["spectators"], 1);
    EXPECT_NE(httpGet(http, "/metrics").find("\nbrallo_spectators 1\n"), std::string::npos);
    // The end sends the held-back ticks at once.
    std::string rest = watcher.rest();
    EXPECT_EQ(player->wait(20s), 0);
    EXPECT_NE(rest.find("\ntick 400 "), std::string::npos);
    EXPECT_EQ(rest.substr(rest.size() - 8), "end 400\n");
}

double ticksPerSecond(const RelayProcess& relay, int match) {
    std::smatch m;
    std::string log = relay.log();
    std::regex summary("match " + std::to_string(match) +
                       " summary: [0-9]+ ticks in [0-9.]+ s, ([0-9.]+) ticks/s");
    return std::regex_search(log, m, summary) ? std::stod(m[1]) : 0;
}

TEST(RelaySpectate, ASpectatorThatNeverReadsIsDroppedAndItsMatchKeepsThePace) {
    RelayProcess relay({"--players", "16", "--fill-bots-after", "0", "--tick-ms", "2",
                        "--spectator-cap", "4096", "--spectators", "127.0.0.1:0"});
    std::uint16_t port = spectatorPortIn(relay.log());
    auto watched = bot(relay, 5000);
    ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
    SpectatorClient stuck(port, 2048);
    stuck.list();
    stuck.send("watch 1\n");
    auto witness = bot(relay, 5000);
    EXPECT_TRUE(relay.waitForLines("bytes of live lines not read", 1, 30s)) << relay.log();
    EXPECT_EQ(relay.logLines("spectator ").size(), 2u) << "its watch and its drop";
    EXPECT_NE(relay.logLines("dropped: more than 4096 bytes of live lines not read")
                  .front()
                  .find("spectator "),
              std::string::npos);
    EXPECT_EQ(watched->wait(30s), 0);
    EXPECT_EQ(witness->wait(30s), 0);
    ASSERT_TRUE(relay.waitForLines("match 2 summary", 1));
    double spectated = ticksPerSecond(relay, 1), free = ticksPerSecond(relay, 2);
    RecordProperty("spectatedTicksPerSecond", std::to_string(spectated));
    RecordProperty("witnessTicksPerSecond", std::to_string(free));
    EXPECT_GE(spectated, 0.9 * free) << relay.log();
}

}  // namespace
}  // namespace brallo::relay::test
