// The status port of the real relay: /metrics read by a strict parser and by Python's
// prometheus_client, /status against what the test clients did and what the relay logged, the
// page in headless Chromium, and hostile visitors (garbage, endless heads, many idle
// connections) that must neither block the matches nor crash the relay.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "http_get.h"
#include "process.h"
#include "relay_process.h"
#include "test_client.h"

namespace brallo::support {
namespace {

using nlohmann::json;

std::uint16_t httpPortOf(const RelayProcess& relay) {
    std::smatch m;
    std::string log = relay.log();
    if (!std::regex_search(log, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// Two test clients in one match, answering every "GoOn" with "___".
struct Pair {
    explicit Pair(std::uint16_t port) : a(port), b(port) {
        a.setup();
        b.setup();
    }
    /// Plays `ticks` ticks; false when a tick did not come.
    bool play(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            if (a.receiveTick().empty() || b.receiveTick().empty()) return false;
            a.send("___");
            b.send("___");
        }
        return true;
    }
    TestClient a;
    TestClient b;
};

// The bytes a client of Pair sent: the framed setup questions and commands.
std::uint64_t bytesSentByOneClient(int commands) {
    std::uint64_t bytes = 0;
    for (std::string_view q : {"count?", "me?", "seed?", "config?", "ok"}) bytes += q.size() + 1;
    return bytes + static_cast<std::uint64_t>(commands) * 4;
}

// The exposition format line by line: HELP and TYPE before a family's samples, names and labels
// well formed, values numbers, histogram buckets cumulative and ending in +Inf = count.
std::map<std::string, double> parseMetricsStrictly(const std::string& text) {
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;
    std::regex help("# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) [^\\n]+");
    std::regex type("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)");
    std::regex sample(
        "([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{([a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\\\\n]*\",?)*\\})? "
        "(-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?|\\+Inf|-Inf|NaN)");
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    double lastBucket = -1;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, help)) continue;
        if (std::regex_match(line, m, type)) {
            EXPECT_EQ(types.count(m[1]), 0u) << "second TYPE for " << m[1];
            types[m[1]] = m[2];
            continue;
        }
        if (!std::regex_match(line, m, sample)) {
            ADD_FAILURE() << "not a sample: " << line;
            continue;
        }
        std::string name = m[1];
        std::string family = name;
        for (std::string suffix : {"_bucket", "_sum", "_count"})
            if (family.size() > suffix.size() &&
                family.compare(family.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                types.count(family.substr(0, family.size() - suffix.size())))
                family = family.substr(0, family.size() - suffix.size());
        EXPECT_EQ(types.count(family), 1u) << "no TYPE before " << line;
        double value = m[4] == "+Inf" ? 1e308 : std::stod(m[4]);
        EXPECT_EQ(samples.count(name + m[2].str()), 0u) << "repeated: " << line;
        samples[name + m[2].str()] = value;
        if (name.ends_with("_bucket")) {
            EXPECT_GE(value, lastBucket) << "buckets not cumulative: " << line;
            lastBucket = value;
        } else {
            lastBucket = -1;
        }
    }
    return samples;
}

TEST(StatusPort, MetricsAndStatusAgreeWithWhatTheClientsDid) {
    RelayProcess relay({"--http", "127.0.0.1:0", "--tick-ms", "5"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0) << relay.log();
    constexpr int ticks = 40;
    Pair pair(relay.port());
    ASSERT_TRUE(pair.play(ticks));
    TestClient forming(relay.port());  // a second match, waiting for its second player
    forming.setup();                   // a match is formed by ready clients
    ASSERT_TRUE(relay.waitForLines("joined match 2", 1));
    // The clients now wait for the next "GoOn": nothing changes until a snapshot shows it all.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    HttpReply status = httpGet(http, "/status");
    ASSERT_EQ(status.code, 200) << status.head;
    EXPECT_NE(status.head.find("Content-Type: application/json"), std::string::npos);
    json s = json::parse(status.body);
    EXPECT_EQ(s["running"], 1);
    EXPECT_EQ(s["forming"], 1);
    EXPECT_EQ(s["clients"], 3);
    EXPECT_EQ(s["matchesStarted"], 1);
    // The relay sent "GoOn" number ticks + 1, which the clients have not answered yet.
    EXPECT_EQ(s["ticks"], ticks + 1);
    EXPECT_EQ(s["bytesIn"], 2 * bytesSentByOneClient(ticks) + bytesSentByOneClient(0));
    ASSERT_EQ(s["matches"].size(), 2u);
    const json& running = s["matches"][0];
    EXPECT_EQ(running["match"], 1);
    EXPECT_EQ(running["state"], "running");
    EXPECT_EQ(running["map"], "map1");
    EXPECT_EQ(running["tick"], ticks + 1);
    ASSERT_EQ(running["players"].size(), 2u);
    // The addresses are the ones the join lines name.
    for (const json& player : running["players"]) {
        std::string address = player["address"];
        EXPECT_TRUE(player["awaited"].get<bool>());
        EXPECT_EQ(relay
                      .logLines("as player " + std::to_string(player["player"].get<int>()) +
                                " from " + address)
                      .size(),
                  1u)
            << address << "\n"
            << relay.log();
    }
    EXPECT_EQ(s["matches"][1]["state"], "forming");

    HttpReply metrics = httpGet(http, "/metrics");
    ASSERT_EQ(metrics.code, 200);
    EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos);
    auto values = parseMetricsStrictly(metrics.body);
    EXPECT_EQ(values["brallo_ticks_total"], ticks + 1);
    EXPECT_EQ(values["brallo_clients"], 3);
    EXPECT_EQ(values["brallo_matches{state=\"running\"}"], 1);
    EXPECT_EQ(values["brallo_matches{state=\"forming\"}"], 1);
    EXPECT_EQ(values["brallo_received_bytes_total"], s["bytesIn"].get<double>());
    EXPECT_EQ(values["brallo_goon_interval_seconds_count"], ticks);
    EXPECT_EQ(values["brallo_goon_interval_seconds_bucket{le=\"+Inf\"}"], ticks);
    EXPECT_GE(values["brallo_goon_interval_seconds_sum"], ticks * 0.005);

    // Python's prometheus_client reads it too, with the same numbers.
    Process::Launch python;
    python.argv = {"/usr/bin/python3", "-c",
                   "import sys\n"
                   "from prometheus_client.parser import text_string_to_metric_families\n"
                   "for f in text_string_to_metric_families(sys.stdin.read()):\n"
                   "    for s in f.samples:\n"
                   "        if s.name == 'brallo_ticks_total': print(f.type, int(s.value))\n"};
    python.input = metrics.body;
    Process parser(python);
    ASSERT_EQ(parser.wait(), std::optional<int>(0)) << parser.err();
    EXPECT_EQ(parser.out(), "counter " + std::to_string(ticks + 1) + "\n");

    // After a drop the counters say why.
    pair.b.close();
    ASSERT_TRUE(relay.waitForLines("dropped at tick", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    values = parseMetricsStrictly(httpGet(http, "/metrics").body);
    // A close with a "GoOn" unread is a reset: either kind, once.
    EXPECT_EQ(values["brallo_drops_total{reason=\"disconnected\"}"] +
                  values["brallo_drops_total{reason=\"connection_error\"}"],
              1);
    EXPECT_EQ(values["brallo_drops_total{reason=\"protocol\"}"], 0);
}

// Every kind of drop /status counts has its sample in /metrics, with the same count: here a
// connection refused by the setup limit.
TEST(StatusPort, MetricsCountEveryDropReasonStatusCounts) {
    RelayProcess relay({"--http", "127.0.0.1:0", "--setup-limit", "1"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0);
    TestClient first(relay.port());
    first.trySend("count?");  // in setup, and not silent
    ASSERT_EQ(first.receive(), "2");
    TestClient second(relay.port());  // one setup too many from this address
    EXPECT_TRUE(second.connectionGone());
    json drops;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        drops = json::parse(httpGet(http, "/status").body)["drops"];
        if (drops.contains("setup_limit")) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(drops.contains("setup_limit")) << drops.dump();
    // One snapshot for both: the next one may count more.
    std::this_thread::sleep_for(600ms);
    drops = json::parse(httpGet(http, "/status").body)["drops"];
    auto values = parseMetricsStrictly(httpGet(http, "/metrics").body);
    for (const auto& [kind, count] : drops.items())
        EXPECT_EQ(values["brallo_drops_total{reason=\"" + kind + "\"}"], count.get<double>())
            << kind;
}

// Another address holds the port with silent connections, renewed as fast as they go: the
// monitoring system's scrapes (from 127.0.0.1) are still answered, every one, and without
// waiting for an attacker's connection to run out of time (2 s).
TEST(StatusPort, AHoldFromAnotherAddressLeavesTheScrapesTheirPlaces) {
    RelayProcess relay({"--http", "127.0.0.1:0"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0);
    while (httpGet(http, "/metrics").code != 200) std::this_thread::sleep_for(50ms);
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        // Never closed from this side: each waits until the relay gives up on it.
        std::vector<std::unique_ptr<RawConnection>> held;
        while (!stop && held.size() < 600) {
            for (int i = 0; i < 20; ++i)
                held.push_back(std::make_unique<RawConnection>(http, false, "127.0.0.2"));
            std::this_thread::sleep_for(50ms);
        }
        while (!stop) std::this_thread::sleep_for(50ms);
    });
    std::this_thread::sleep_for(500ms);
    int answered = 0;
    for (int i = 0; i < 6; ++i)
        if (httpGet(http, "/metrics", "GET", 1500ms).code == 200) ++answered;
    stop = true;
    attacker.join();
    EXPECT_EQ(answered, 6);
}

TEST(StatusPort, OnlyThreePathsReadOnly) {
    RelayProcess relay({"--http", "127.0.0.1:0"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct Case {
        std::string method, path;
        int code;
    };
    for (const Case& c : std::vector<Case>{{"GET", "/", 200},
                                           {"GET", "/status", 200},
                                           {"GET", "/metrics?x=1", 200},
                                           {"HEAD", "/metrics", 200},
                                           {"GET", "/../etc/passwd", 404},
                                           {"GET", "/status/", 404},
                                           {"POST", "/status", 405},
                                           {"DELETE", "/", 405},
                                           {"PUT", "/metrics", 405}}) {
        HttpReply reply = httpGet(http, c.path, c.method);
        EXPECT_EQ(reply.code, c.code) << c.method << " " << c.path;
        if (c.method == "HEAD") {
            EXPECT_TRUE(reply.body.empty());
        }
    }
    EXPECT_NE(httpGet(http, "/").body.find("fetch('/status'"), std::string::npos);
}

// Whoever reaches the port may send anything; the matches go on at their pace and the port
// answers again once the visitors are gone or their time is up.
TEST(StatusPort, HostileVisitorsBlockNeitherMatchesNorThePort) {
    RelayProcess relay({"--http", "127.0.0.1:0", "--tick-ms", "10"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0);
    Pair witness(relay.port());
    std::atomic<bool> done = false;
    std::atomic<int> played = 0;
    std::thread pace([&] {
        while (!done && witness.play(1)) ++played;
    });
    auto base = relay.openDescriptors();

    struct Attack {
        const char* name;
        std::string bytes;
        std::string expect;  ///< start of the answer; empty: closed without one
    };
    std::string endless = "GET / HTTP/1.1\r\n";
    for (int i = 0; endless.size() < 64 << 10; ++i) endless += "X-" + std::to_string(i) + ": y\r\n";
    std::vector<Attack> attacks = {
        {"binary garbage", std::string("\x00\xff\x16\x03\x01\r\n\r\n", 9), "HTTP/1.1 400"},
        {"a lower-case method", "get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"no version", "GET /\r\n\r\n", "HTTP/1.1 400"},
        {"a control byte in the path", "GET /sta\ttus HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"endless headers", endless, "HTTP/1.1 431"},
        {"an endless request line", "GET /" + std::string(64 << 10, 'a'), "HTTP/1.1 431"},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        RawConnection raw(http);
        ASSERT_TRUE(raw.connected());
        raw.write(attack.bytes);  // may fail half-way once the relay has answered and closed
        std::string answer = raw.readAll();
        EXPECT_EQ(answer.substr(0, attack.expect.size()), attack.expect) << answer;
    }

    // A crowd of connections that never send a byte, and one that sends very slowly: the port
    // takes a limited number, closes them after two seconds, and answers again afterwards.
    auto before = played.load();
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::unique_ptr<RawConnection>> crowd;
        for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<RawConnection>(http, false));
        RawConnection slow(http);
        for (int i = 0; i < 5; ++i) {
            slow.write("G");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_LE(relay.openDescriptors(), base + 32 + 2) << "the port holds too many connections";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At --tick-ms 10 the goal is 100 ticks per second; a blocked loop would make none. The
    // bound is loose for sanitizer builds on a busy machine.
    EXPECT_GE(played.load() - before, static_cast<int>(seconds * 30))
        << "the witness match played " << played.load() - before << " ticks in " << seconds << " s";

    // The port serves again once the crowd is gone.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int code = 0;
    while (code != 200 && std::chrono::steady_clock::now() < until)
        code = httpGet(http, "/status").code;
    EXPECT_EQ(code, 200);
    done = true;
    pace.join();
    EXPECT_TRUE(relay.process().running());
    EXPECT_EQ(relay.logLines("dropped").size(), 0u) << relay.log();
}

// The page as a browser shows it: it fetches /status and lists the running match with its map
// and players. The screenshot lands in the build folder for a person to look at.
TEST(StatusPort, PageInHeadlessChromiumShowsTheMatches) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
    RelayProcess relay({"--http", "127.0.0.1:0"});
    std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(http, 0);
    std::vector<std::unique_ptr<Process>> bots;
    for (int i = 0; i < 4; ++i)
        bots.push_back(std::make_unique<Process>(std::vector<std::string>{
            BRALLO_BOT_PATH, relay.address(), "--data", BRALLO_SOURCE_DIR, "--idle"}));
    ASSERT_TRUE(relay.waitForLines("started", 2)) << relay.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string url = "http://127.0.0.1:" + std::to_string(http) + "/";
    std::vector<std::string> browser = {"/usr/bin/chromium",      "--headless",
                                        "--no-sandbox",           "--disable-gpu",
                                        "--window-size=1024,600", "--virtual-time-budget=3000"};
    auto dumpArgs = browser;
    dumpArgs.insert(dumpArgs.end(), {"--dump-dom", url});
    Process dump(dumpArgs);
    ASSERT_EQ(dump.wait(std::chrono::seconds(60)), std::optional<int>(0)) << dump.err();
    std::string dom = dump.out();
    EXPECT_NE(dom.find("2 running, 0 forming, 4 clients"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>map1</td>"), std::string::npos) << dom;
    for (const auto& line : relay.logLines("joined match")) {
        std::string address = line.substr(line.rfind(" from ") + 6);
        EXPECT_NE(dom.find(address), std::string::npos) << address;
    }
    std::string shot = std::string(BRALLO_BINARY_DIR) + "/status-page.png";
    std::filesystem::remove(shot);
    auto shotArgs = browser;
    shotArgs.insert(shotArgs.end(), {"--screenshot=" + shot, url});
    Process screenshot(shotArgs);
    ASSERT_EQ(screenshot.wait(std::chrono::seconds(60)), std::optional<int>(0)) << screenshot.err();
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 5000u);
    for (auto& bot : bots) bot->signal(SIGTERM);
}

}  // namespace
}  // namespace brallo::support
