// The bot's load mode against a relay on a thread of this test: every client through the setup
// and the ticks, the summary line, spectators on the spectator port and browsers' over
// WebSockets on the status port, a refused connection; and the interval histogram's percentiles.
#include "load/load.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bot/bot_options.h"
#include "relay/relay_options.h"
#include "relay/server.h"
#include "server.h"

namespace brallo::bot {
namespace {

struct PercentileCase {
    const char* name;
    std::vector<int64_t> micros;
    double fraction;
    int64_t expected;  ///< upper edge of the bin, microseconds
};

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(Percentiles, UpperEdgeOfTheBin) {
    IntervalHistogram h;
    for (int64_t m : GetParam().micros) h.add(m);
    EXPECT_EQ(h.percentile(GetParam().fraction), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Histogram, Percentiles,
    ::testing::Values(PercentileCase{"Empty", {}, 0.99, 0},
                      PercentileCase{"OneValue", {16'004}, 0.5, 16'010},
                      PercentileCase{"MedianOfThree", {1'000, 16'000, 30'000}, 0.5, 16'010},
                      PercentileCase{"TailOfHundred",
                                     [] {
                                         std::vector<int64_t> v(99, 16'000);
                                         v.push_back(40'000);
                                         return v;
                                     }(),
                                     0.99, 16'010},
                      PercentileCase{"BeyondTheLastBinIsTheMaximum", {5'000'000}, 0.99, 5'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

class RelayThread {
  public:
    explicit RelayThread(int32_t players, bool spectators = false, bool http = false) {
        relay::Options options;
        options.port = 0;
        options.bind = "127.0.0.1";
        options.players = players;
        if (spectators) options.spectators = relay::Options::HttpAddress{"127.0.0.1", 0};
        if (http) options.http = relay::Options::HttpAddress{"127.0.0.1", 0};
        options.tick = std::chrono::milliseconds(2);
        server_ = std::make_unique<relay::Server>(options, std::string(relay::builtinConfig),
                                                  [](const std::string&) {});
        thread_ = std::thread([this] { server_->run(); });
    }
    ~RelayThread() {
        server_->stop();
        thread_.join();
    }
    uint16_t port() const { return server_->port(); }
    uint16_t spectatorPort() const { return server_->spectatorPort(); }
    uint16_t httpPort() const { return server_->httpPort(); }

  private:
    std::unique_ptr<relay::Server> server_;
    std::thread thread_;
};

TEST(LoadMode, EveryClientPlaysItsTicks) {
    RelayThread relay(4);
    BotOptions options;
    options.port = relay.port();
    options.connections = 8;
    options.ticks = 40;
    options.driver = DriverKind::random;
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 0) << log.str();
    const std::string line = out.str();
    EXPECT_NE(line.find("load clients 8 playing 8 matches 2 "), std::string::npos) << line;
    EXPECT_NE(line.find(" lost 0"), std::string::npos) << line;
    EXPECT_EQ(line.find("tickRate 0.00"), std::string::npos) << line;
    // Both interval measures saw ticks: by the kernel's arrival times and as handled.
    EXPECT_EQ(line.find("interval p50 0.00"), std::string::npos) << line;
    EXPECT_EQ(line.find("handled p50 0.00"), std::string::npos) << line;
}

TEST(LoadMode, FastClientsAreMeasuredOnceAllPlay) {
    RelayThread relay(4);
    BotOptions options;
    options.port = relay.port();
    // The first match's clock runs while the last clients are in setup, 8 at a time; three
    // ticks of 2 ms are over long before them.
    options.connections = 40;
    options.ticks = 3;
    options.fast = true;
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 0) << log.str();
    const std::string line = out.str();
    // The relay's clock runs each match from its start: the run still measures every client.
    EXPECT_NE(line.find("load clients 40 playing 40 matches 10 "), std::string::npos) << line;
    EXPECT_NE(line.find(" lost 0"), std::string::npos) << line;
    // (Three ticks of 2 ms may reach a slow build's clients in one read: no rate to assert.)
}

TEST(LoadMode, SpectatorsSpreadOverTheMatchesAndReadTheirStreams) {
    RelayThread relay(4, true);
    BotOptions options;
    options.port = relay.port();
    options.connections = 8;
    options.ticks = 300;
    options.spectators = 5;
    options.spectatorHost = "127.0.0.1";
    options.spectatorPort = relay.spectatorPort();
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 0) << log.str();
    const std::string line = out.str();
    EXPECT_NE(line.find(" lost 0 spectators 5 watching 5 watchedBytes "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" spectatorsLost 0"), std::string::npos) << line;
    // Every watcher had at least the record's header and some ticks: 5 x 60 bytes.
    auto at = line.find("watchedBytes ");
    EXPECT_GT(std::stoul(line.substr(at + 13)), 300u) << line;
}

// Browsers' spectators beside the spectator port's: each kind spread over the matches and
// counted on its own.
TEST(LoadMode, WebSocketSpectatorsWatchOverTheStatusPort) {
    RelayThread relay(4, true, true);
    BotOptions options;
    options.port = relay.port();
    options.connections = 12;
    options.ticks = 300;
    options.spectators = 2;
    options.spectatorHost = "127.0.0.1";
    options.spectatorPort = relay.spectatorPort();
    // More than the 8 the load mode opens at a time, and than one match each.
    options.websocketSpectators = 10;
    options.statusHost = "127.0.0.1";
    options.statusPort = relay.httpPort();
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 0) << log.str();
    const std::string line = out.str();
    EXPECT_NE(line.find(" lost 0 spectators 2 watching 2 watchedBytes "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" spectatorsLost 0 websocketSpectators 10 websocketWatching 10 "
                        "websocketBytes "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" websocketLost 0"), std::string::npos) << line;
    // Every browser had at least the record's header and some ticks: 10 x 60 bytes of payload.
    auto at = line.find("websocketBytes ");
    EXPECT_GT(std::stoul(line.substr(at + 15)), 600u) << line;
}

TEST(LoadMode, RefusedWebSocketHandshakeFails) {
    // A server that answers 101 with an accept key of another key: the browser is lost, named.
    RelayThread relay(4);
    support::ScriptedServer fake;
    std::thread answer([&fake] {
        if (fake.accept())
            fake.sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    });
    BotOptions options;
    options.port = relay.port();
    options.connections = 4;
    options.ticks = 100;
    options.websocketSpectators = 1;
    options.statusHost = "127.0.0.1";
    options.statusPort = fake.port();
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 1);
    answer.join();
    EXPECT_NE(out.str().find(" websocketWatching 0 "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(" websocketLost 1"), std::string::npos) << out.str();
    EXPECT_NE(log.str().find("WebSocket spectator 0: WebSocket handshake: no Sec-WebSocket-Accept"),
              std::string::npos)
        << log.str();
}

TEST(LoadMode, RefusedConnectionsFail) {
    // A bound socket that does not listen: connecting to its port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    BotOptions options;
    options.port = ntohs(address.sin_port);
    options.connections = 3;
    options.ticks = 5;
    std::ostringstream out, log;
    EXPECT_EQ(runLoad(options, out, log), 1);
    EXPECT_NE(out.str().find("lost 3"), std::string::npos) << out.str();
    EXPECT_NE(log.str().find("connect"), std::string::npos) << log.str();
    close(fd);
}

}  // namespace
}  // namespace brallo::bot
