// The relay run as a service, as a process: quick restarts on one port on both socket back ends,
// the signals (SIGHUP reloads the configuration, SIGINT and SIGTERM end it cleanly).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "process.h"
#include "relay_process.h"
#include "test_client.h"

namespace brallo::support {
namespace {

namespace fs = std::filesystem;

// Polls the process's error output until `pattern` matches, bounded.
std::optional<std::smatch> waitForLog(Process& process, const std::string& pattern,
                                      std::chrono::milliseconds limit = patience) {
    std::regex re(pattern);
    auto until = std::chrono::steady_clock::now() + limit;
    static thread_local std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = process.err();
        std::smatch m;
        if (std::regex_search(text, m, re)) return m;
        if (!process.running()) {
            text = process.err();
            if (std::regex_search(text, m, re)) return m;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::vector<std::string> relayArgs(std::uint16_t port, const std::string& io,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {
        relayPath(), "--port", std::to_string(port), "--bind", "127.0.0.1", "--io", io};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

class Restart : public ::testing::TestWithParam<std::string> {};

// A service manager restarts the relay as soon as the old one has exited: the port must be free
// by then, also while a client was connected and receives were in flight.
TEST_P(Restart, TwentyStopStartCyclesOnOnePortAllListen) {
    std::uint16_t port = 0;
    {
        Process first(relayArgs(0, GetParam()));
        auto m = waitForLog(first, "listening on 127\\.0\\.0\\.1 port ([0-9]+)");
        if (!m && first.err().find("io_uring") != std::string::npos)
            GTEST_SKIP() << "io_uring refused here: " << first.err();
        ASSERT_TRUE(m) << first.err();
        port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait(), std::optional<int>(0)) << first.err();
    }
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Process relay(relayArgs(port, GetParam()));
        ASSERT_TRUE(waitForLog(relay, "listening on 127\\.0\\.0\\.1 port " + std::to_string(port)))
            << relay.err();
        TestClient client(port);
        client.setup();  // a client joins a match when it asks for its number
        ASSERT_TRUE(waitForLog(relay, "joined match")) << relay.err();
        relay.signal(cycle % 2 == 0 ? SIGTERM : SIGINT);
        ASSERT_EQ(relay.wait(), std::optional<int>(0)) << relay.err();
        EXPECT_NE(relay.err().find("shutting down"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Restart, ::testing::Values("io_uring", "epoll"),
                         [](const auto& info) {
                             return info.param == "io_uring" ? "ring" : "epoll";
                         });

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// SIGHUP re-reads --config for matches that form afterwards; a match already forming keeps the
// configuration its first players received, and a file that no longer loads keeps the old one.
TEST(Signals, HangupReloadsTheConfigurationForLaterMatchesOnly) {
    fs::path dir = fs::temp_directory_path() / ("brallo-hup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path config = dir / "match.cfg";
    const std::string oldConfig = "mode m\nmap map1\nwinPoints 3\n";
    const std::string newConfig = "mode s\nmap tower\nwinPoints 7\n";
    writeFile(config, oldConfig);
    {
        RelayProcess relay({"--config", config.string(), "--players", "2"});
        TestClient a(relay.port());
        EXPECT_EQ(a.setup().at(3), oldConfig);

        writeFile(config, newConfig);
        relay.process().signal(SIGHUP);
        ASSERT_TRUE(relay.waitForLines("configuration reloaded", 1)) << relay.log();
        TestClient b(relay.port());  // completes match 1, which formed before the reload
        EXPECT_EQ(b.setup().at(3), oldConfig);
        TestClient c(relay.port());
        EXPECT_EQ(c.setup().at(3), newConfig);
        ASSERT_TRUE(relay.waitForLines("joined match 2", 1)) << relay.log();

        for (const std::string& broken : {std::string("."), std::string(70 << 10, 'x')}) {
            writeFile(config, broken);
            relay.process().signal(SIGHUP);
            ASSERT_TRUE(relay.waitForLines("configuration not reloaded", 1)) << relay.log();
        }
        fs::remove(config);
        relay.process().signal(SIGHUP);
        ASSERT_TRUE(relay.waitForLines("configuration not reloaded", 3)) << relay.log();
        TestClient d(relay.port());
        EXPECT_EQ(d.setup().at(3), newConfig);
        TestClient e(relay.port());  // match 3
        EXPECT_EQ(e.setup().at(3), newConfig);
        // The log is written by a thread of its own: its lines may come after the answers.
        ASSERT_TRUE(relay.waitForLines("joined match 3", 1)) << relay.log();
        EXPECT_EQ(relay.logLines("joined match 3").size(), 1u) << relay.log();
        EXPECT_TRUE(relay.process().running());
        EXPECT_EQ(relay.logLines("configuration reloaded").size(), 1u);
    }
    fs::remove_all(dir);
}

// A closing terminal sends SIGHUP; the relay must not die of it with its records unfinished.
TEST(Signals, HangupDoesNotEndTheRelayAndTermStillDoes) {
    RelayProcess relay({});
    relay.process().signal(SIGHUP);
    ASSERT_TRUE(relay.waitForLines("SIGHUP", 1)) << relay.log();
    TestClient a(relay.port());
    EXPECT_EQ(a.setup().size(), 4u);
    EXPECT_TRUE(relay.process().running());
}  // ~RelayProcess: SIGTERM, status 0

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every line starts with the UTC time to the millisecond; with --log-format json every line is
// one JSON object with the same time and message; either way a join names the peer.
TEST(Logs, TimestampedTextAndJsonLines) {
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
    for (std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        fs::path path = fs::temp_directory_path() /
                        ("brallo-log-" + std::to_string(getpid()) + "-" + format + ".txt");
        auto before = std::chrono::system_clock::now();
        {
            RelayProcess relay({"--log-format", format}, path.string());
            TestClient a(relay.port());
            TestClient b(relay.port());
            a.setup();
            b.setup();
            ASSERT_TRUE(relay.waitForLines("started", 1)) << relay.log();
            b.close();
            ASSERT_TRUE(relay.waitForLines("dropped", 1)) << relay.log();
        }
        auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
        std::istringstream in(readFile(path));
        fs::remove(path);
        std::vector<std::string> messages;
        for (std::string line; std::getline(in, line);) {
            std::string time;
            std::string message;
            if (format == "json") {
                auto object = nlohmann::json::parse(line);  // throws on a line that is not JSON
                ASSERT_TRUE(object.is_object()) << line;
                ASSERT_EQ(object.size(), 2u) << line;
                time = object.at("time").get<std::string>();
                message = object.at("message").get<std::string>();
            } else {
                ASSERT_GT(line.size(), 25u) << line;
                time = line.substr(0, 24);
                ASSERT_EQ(line[24], ' ') << line;
                message = line.substr(25);
            }
            ASSERT_TRUE(std::regex_match(time, stamp)) << line;
            std::tm tm{};
            ASSERT_NE(strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
            auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
            EXPECT_GE(when, std::chrono::time_point_cast<std::chrono::seconds>(before) -
                                std::chrono::seconds(1));
            EXPECT_LE(when, after) << "not UTC? " << line;
            messages.push_back(message);
        }
        ASSERT_GE(messages.size(), 5u);
        EXPECT_EQ(messages.front().rfind("listening on 127.0.0.1 port ", 0), 0u);
        EXPECT_EQ(messages.back(), "shutting down");
        std::regex join("client [12] joined match 1 as player [01] from 127\\.0\\.0\\.1:[0-9]+");
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return std::regex_match(m, join); }),
                  2);
    }
}

// Every program: --version, and a bad value names its option and ends with status 2.
TEST(Programs, VersionAndBadValuesNameTheOptionWithStatus2) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string output;  ///< expected in the standard output (status 0) or the error output
    };
    const std::string relay = relayPath(), bot = BRALLO_BOT_PATH, mapgen = BRALLO_MAPGEN_PATH,
                      proxy = BRALLO_FAULTPROXY_PATH;
    const std::vector<Case> cases = {
        {relay, {"--version"}, 0, "brallo-relay " BRALLO_VERSION},
        {bot, {"--version"}, 0, "brallo-bot " BRALLO_VERSION},
        {mapgen, {"--version"}, 0, "brallo-mapgen " BRALLO_VERSION},
        {proxy, {"--version"}, 0, "brallo-faultproxy " BRALLO_VERSION},
#ifdef BRALLO_VIEW_PATH
        {BRALLO_VIEW_PATH, {"--version"}, 0, "brallo-view " BRALLO_VERSION},
        {BRALLO_VIEW_PATH, {"--every", "0", "x.txt"}, 2, "--every"},
#endif
        {relay, {"--bind", "1.2.3"}, 2, "--bind"},
        {relay, {"--bind", "no-such-host.invalid"}, 2, "--bind"},
        {relay, {"--http", "127.0.0.1"}, 2, "--http"},
        {relay, {"--http", "127.0.0.1:99999"}, 2, "--http"},
        {relay, {"--log-format", "xml"}, 2, "--log-format"},
        {relay, {"--timeout", "1.2345"}, 2, "--timeout"},
        {relay, {"--players"}, 2, "--players"},
        {relay, {"--colour", "red"}, 2, "--colour"},
        {bot, {"--ticks", "many"}, 2, "--ticks"},
        {bot, {"--print-players=1"}, 2, "--print-players"},
        {mapgen, {"--limit="}, 2, "--limit"},
        {mapgen, {"--check", "--limit", "0", "x.txt"}, 2, "--limit"},
        {mapgen, {"--bogus"}, 2, "--bogus"},
        {proxy, {"--to", "127.0.0.1:1", "--delay", "-5"}, 2, "--delay"},
        {proxy, {"--to", "127.0.0.1"}, 2, "--to"},
        {proxy, {"--to", "127.0.0.1:1", "--listen", "70000"}, 2, "--listen"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(fs::path(c.program).filename().string() + " " + c.args.front());
        Process process(argv);
        EXPECT_EQ(process.wait(), std::optional<int>(c.status)) << process.err();
        std::string output = c.status == 0 ? process.out() : process.err();
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

// --bind takes a host name.
TEST(Programs, RelayBindsAHostName) {
    Process relay(std::vector<std::string>{relayPath(), "--bind", "localhost", "--port", "0"});
    auto m = waitForLog(relay, "listening on 127\\.0\\.0\\.1 port ([0-9]+)");
    ASSERT_TRUE(m) << relay.err();
    TestClient client(static_cast<std::uint16_t>(std::stoi((*m)[1])));
    client.setup();  // a client joins a match when it asks for its number
    EXPECT_TRUE(waitForLog(relay, "joined match 1"));
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.wait(), std::optional<int>(0));
}

}  // namespace
}  // namespace brallo::support
