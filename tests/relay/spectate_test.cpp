// Spectators of the real relay: matches of a brallo-bot process and in-process bots, watched
// from the start and late (the bytes of the match's record file), through a delay (with the
// status port's counts), and by a spectator that never reads, which is dropped while its match
// keeps the pace of a witness match.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The relay's options with the socket back end of BRALLO_TEST_IO, when set (CTest runs these
// cases on epoll as well).
std::vector<std::string> withBackend(std::vector<std::string> options) {
    if (const char* io = std::getenv("BRALLO_TEST_IO")) {
        options.push_back("--io");
        options.push_back(io);
    }
    return options;
}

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

// The time now as the status port writes it (RFC 3339, UTC, milliseconds), to order the two.
std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms.count()));
    return full;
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
        // Sixteen players a millisecond a tick: the history a late joiner catches up on is a
        // few hundred kilobytes, more than the sockets hold, so it goes out as they drain.
        RelayProcess relay(
            withBackend({"--players", "16", "--fill-bots-after", "0", "--tick-ms", "1", "--record",
                         dir.string(), "--spectators", "127.0.0.1:0"}));
        std::uint16_t port = spectatorPortOf(relay);
        ASSERT_NE(port, 0) << relay.log();
        auto player = bot(relay, 3000);
        ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
        SpectatorClient early(port);
        EXPECT_NE(early.list().find("match 1 map map1 players 16 tick "), std::string::npos);
        early.send("watch 1\n");
        std::string fromStart;
        std::thread reader([&] { fromStart = early.rest(); });
        auto until = std::chrono::steady_clock::now() + 20s;
        while (listedTick(port, 1) < 2000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        // A small receive buffer, and not read for a while: the relay waits for its socket to
        // drain.
        SpectatorClient late(port, 4096);
        late.list();
        late.send("watch 1\n");
        std::this_thread::sleep_for(500ms);
        std::string fromLate = late.rest();
        reader.join();
        EXPECT_EQ(player->wait(20s), 0);
        ASSERT_TRUE(relay.waitForLines("match 1 ended", 1));
        EXPECT_TRUE(early.closedByRelay() && late.closedByRelay());
        std::string file;
        for (const auto& entry : fs::directory_iterator(dir)) file = readFile(entry.path());
        EXPECT_GT(file.size(), 200000u);
        EXPECT_EQ(file.substr(file.size() - 9), "end 3000\n");
        EXPECT_TRUE(fromStart == file) << fromStart.size() << " bytes, the file " << file.size();
        EXPECT_TRUE(fromLate == file) << fromLate.size() << " bytes, the file " << file.size();
    }
    fs::remove_all(dir);
}

// A late joiner that reads slowly takes each piece of the history over longer than the stall
// time (--timeout), but it reads: it is never dropped, and gets the match to its end.
TEST(RelaySpectate, ASlowLateJoinerThatReadsIsNeverDropped) {
    RelayProcess relay(withBackend({"--players", "16", "--fill-bots-after", "0", "--tick-ms", "1",
                                    "--timeout", "2", "--spectators", "127.0.0.1:0"}));
    std::uint16_t port = spectatorPortOf(relay);
    ASSERT_NE(port, 0) << relay.log();
    auto player = bot(relay, 4000);
    ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
    auto until = std::chrono::steady_clock::now() + 30s;
    while (listedTick(port, 1) < 3000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // Some 200 KB of history, read 2 KB every 100 ms: a 64 KiB piece takes three seconds.
    SpectatorClient slow(port, 4096);
    slow.list();
    slow.send("watch 1\n");
    std::size_t total = 0;
    until = std::chrono::steady_clock::now() + 120s;
    while (!slow.closedByRelay() && std::chrono::steady_clock::now() < until) {
        total += slow.readUpTo(2048, 1000ms);
        std::string text = slow.available(0ms);
        if (text.size() >= 9 && text.ends_with("end 4000\n")) break;
        if (text.size() > 64) slow.discard();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(player->wait(20s), 0);
    EXPECT_TRUE(relay.logLines("took nothing").empty()) << relay.log();
    EXPECT_EQ(relay.logLines("saw match 1 to its end").size(), 1u) << total << " bytes read";
}

// "watch N" and then the end of the spectator's input, as `nc -N` sends it: the match still
// comes, to its end.
TEST(RelaySpectate, AHalfCloseAfterTheRequestIsFine) {
    RelayProcess relay(withBackend(
        {"--players", "2", "--fill-bots-after", "0", "--tick-ms", "2", "--spectators", "127.0.0.1:0"}));
    std::uint16_t port = spectatorPortOf(relay);
    ASSERT_NE(port, 0) << relay.log();
    auto player = bot(relay, 600);
    ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
    SpectatorClient watcher(port);
    watcher.list();
    watcher.send("watch 1\n");
    watcher.shutdownSending();
    std::string stream = watcher.rest();
    EXPECT_EQ(player->wait(20s), 0);
    EXPECT_EQ(stream.rfind("brallo-record ", 0), 0u) << stream.substr(0, 100);
    ASSERT_GE(stream.size(), 8u);
    EXPECT_EQ(stream.substr(stream.size() - 8), "end 600\n") << relay.log();
}

TEST(RelaySpectate, TheDelayHoldsTicksBackAndTheStatusCountsSpectators) {
    RelayProcess relay(withBackend({"--players", "2", "--fill-bots-after", "0", "--tick-ms", "10",
                                    "--spectator-delay", "1", "--spectators", "127.0.0.1:0",
                                    "--http", "127.0.0.1:0"}));
    std::uint16_t port = spectatorPortOf(relay);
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
    // read is one published after the stream was read, so its tick can only be further on.
    seen = lastTickIn(watcher.available(0ms));
    std::this_thread::sleep_for(2ms);  // the status' time has milliseconds only
    const std::string readAt = utcNow();
    nlohmann::json status;
    until = std::chrono::steady_clock::now() + 20s;
    do {
        std::this_thread::sleep_for(50ms);
        status = nlohmann::json::parse(httpGet(http, "/status"));
    } while (status["time"].get<std::string>() <= readAt && std::chrono::steady_clock::now() < until);
    ASSERT_GT(status["time"].get<std::string>(), readAt);
    long tick = status["matches"][0]["tick"].get<long>();
    EXPECT_LE(seen + 100, tick - 1) << "seen " << seen;
    // The stream follows live, 100 ticks behind: it reaches that tick less the delay. Waited
    // for: a fixed margin between the two moving counts fails on a loaded machine.
    until = std::chrono::steady_clock::now() + 20s;
    while (seen < tick - 101 && std::chrono::steady_clock::now() < until)
        seen = lastTickIn(watcher.available(50ms));
    EXPECT_GE(seen, tick - 101) << "the stream does not follow live";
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
    RelayProcess relay(withBackend({"--players", "16", "--fill-bots-after", "0", "--tick-ms", "2",
                                    "--spectator-cap", "4096", "--spectators", "127.0.0.1:0"}));
    std::uint16_t port = spectatorPortOf(relay);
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
    // A match held back by its stuck spectator would crawl; the two matches share a machine
    // whose load moves their paces by some percent, so only a gross gap counts.
    EXPECT_GE(spectated, 0.6 * free) << relay.log();
}

}  // namespace
}  // namespace brallo::relay::test
