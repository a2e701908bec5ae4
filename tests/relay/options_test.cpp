// Command-line options: the parser's table of good and bad arguments, and the real executable's
// exit status for --help, bad options, and a clean end on SIGTERM.
#include "relay/options.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "relay_process.h"
#include "server_thread.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;

Options parse(std::vector<std::string_view> args) {
    return parseOptions(args);
}

TEST(RelayOptions, DefaultsAndEveryOption) {
    Options defaults = parse({});
    EXPECT_EQ(defaults.port, 11112);
    EXPECT_EQ(defaults.bind, "0.0.0.0");
    EXPECT_EQ(defaults.players, 2);
    EXPECT_FALSE(defaults.seed.has_value());
    EXPECT_EQ(defaults.tick, 16ms);
    EXPECT_EQ(defaults.timeout, 10s);
    EXPECT_TRUE(defaults.configFiles.empty());
    EXPECT_TRUE(defaults.dataDir.empty());
    EXPECT_FALSE(defaults.endAfterWin.has_value());
    EXPECT_FALSE(defaults.fillBotsAfter.has_value());
    EXPECT_TRUE(defaults.worlds);
    EXPECT_EQ(defaults.io, net::Streams::Backend::automatic);

    Options all = parse({"--port",
                         "0",
                         "--bind=127.0.0.1",
                         "--players",
                         "4",
                         "--seed",
                         "4294967295",
                         "--tick-ms",
                         "0",
                         "--timeout",
                         "0.25",
                         "--record",
                         "/tmp",
                         "--config",
                         "c.txt",
                         "--io",
                         "epoll",
                         "--config=d",
                         "--data",
                         "/d",
                         "--end-after-win",
                         "2.5",
                         "--fill-bots-after",
                         "0",
                         "--worlds",
                         "on"});
    EXPECT_EQ(all.port, 0);
    EXPECT_EQ(all.bind, "127.0.0.1");
    EXPECT_EQ(all.players, 4);
    EXPECT_EQ(all.seed, 4294967295u);
    EXPECT_EQ(all.tick, 0ms);
    EXPECT_EQ(all.timeout, 250ms);
    EXPECT_EQ(all.recordDir, "/tmp");
    EXPECT_EQ(all.configFiles, (std::vector<std::string>{"c.txt", "d"}));
    EXPECT_EQ(all.dataDir, "/d");
    EXPECT_EQ(all.endAfterWin, 2500ms);
    EXPECT_EQ(all.fillBotsAfter, 0ms);
    EXPECT_FALSE(parse({"--worlds", "off"}).worlds);
    EXPECT_EQ(all.io, net::Streams::Backend::epoll);
    EXPECT_EQ(parse({"--io=io_uring"}).io, net::Streams::Backend::ring);
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(RelayOptions, SpectatorOptions) {
    Options defaults = parse({});
    EXPECT_FALSE(defaults.spectators.has_value());
    EXPECT_EQ(defaults.spectatorDelay, 0ms);
    EXPECT_EQ(defaults.spectatorLimit, 1024u);
    EXPECT_EQ(defaults.spectatorCap, 262144u);
    Options all = parse({"--spectators", "127.0.0.1:0", "--spectator-delay", "2.5",
                         "--spectator-limit=1000", "--spectator-cap", "4096"});
    ASSERT_TRUE(all.spectators.has_value());
    EXPECT_EQ(all.spectators->host, "127.0.0.1");
    EXPECT_EQ(all.spectators->port, 0);
    EXPECT_EQ(all.spectatorDelay, 2500ms);
    EXPECT_EQ(all.spectatorLimit, 1000u);
    EXPECT_EQ(all.spectatorCap, 4096u);
    EXPECT_EQ(parse({"--spectator-delay", "600"}).spectatorDelay, 600s);
    EXPECT_EQ(parse({"--spectator-delay=0"}).spectatorDelay, 0ms);
}

class RelayBadOption : public testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(RelayBadOption, IsRefused) {
    EXPECT_THROW(parseOptions(GetParam()), OptionError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayBadOption,
    testing::Values(
        std::vector<std::string_view>{"--port", "65536"},
        std::vector<std::string_view>{"--port", "+80"}, std::vector<std::string_view>{"--port"},
        std::vector<std::string_view>{"--players", "0"},
        std::vector<std::string_view>{"--players", "1025"},
        std::vector<std::string_view>{"--players", "two"},
        std::vector<std::string_view>{"--seed", "4294967296"},
        std::vector<std::string_view>{"--seed", "-1"},
        std::vector<std::string_view>{"--tick-ms", "1.5"},
        std::vector<std::string_view>{"--timeout", "0"},
        std::vector<std::string_view>{"--timeout", "1.2345"},
        std::vector<std::string_view>{"--timeout", ".5"},
        std::vector<std::string_view>{"--timeout", "5s"}, std::vector<std::string_view>{"--bind="},
        std::vector<std::string_view>{"--colour", "red"},
        std::vector<std::string_view>{"--io", "select"},
        std::vector<std::string_view>{"--end-after-win", "-1"},
        std::vector<std::string_view>{"--fill-bots-after", "x"},
        std::vector<std::string_view>{"--worlds", "yes"}, std::vector<std::string_view>{"--data="},
        std::vector<std::string_view>{"--worlds", "off", "--fill-bots-after", "1"},
        std::vector<std::string_view>{"players", "2"},
        std::vector<std::string_view>{"--spectators", "11113"},
        std::vector<std::string_view>{"--spectators", "h:x"},
        std::vector<std::string_view>{"--spectator-delay", "600.001"},
        std::vector<std::string_view>{"--spectator-delay", "-1"},
        std::vector<std::string_view>{"--spectator-limit", "0"},
        std::vector<std::string_view>{"--spectator-cap", "4095"}));

TEST(RelayOptions, ConfigFileIsReadWholeAndALoneDotIsRefused) {
    std::string path = testing::TempDir() + "relay-config-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "map arena\r\nwinPoints 5";
    EXPECT_EQ(loadConfigText(path), "map arena\r\nwinPoints 5");
    std::ofstream(path, std::ios::binary) << ".";
    EXPECT_THROW(loadConfigText(path), OptionError);
    std::remove(path.c_str());
    EXPECT_THROW(loadConfigText(path), OptionError);
}

TEST(RelayProcess, BadOptionsExitWithStatus2AndAMessage) {
    for (auto args : std::vector<std::vector<std::string>>{{"--players", "0"},
                                                           {"--bogus"},
                                                           {"--config", "/nonexistent/relay.cfg"},
                                                           {"--record", "/nonexistent/records"}}) {
        args.insert(args.begin(), support::relayPath());
        support::Process relay(args);
        EXPECT_EQ(relay.wait(5s), std::optional<int>(2)) << args[1];
        std::string err = relay.err();
        EXPECT_NE(err.substr(0, err.find('\n')).find("brallo-relay: "), std::string::npos)
            << args[1];
    }
    support::Process help({support::relayPath(), "--help"});
    EXPECT_EQ(help.wait(5s), std::optional<int>(0));
}

TEST(RelayProcess, ReportsItsPortServesAndEndsCleanlyOnSigterm) {
    support::RelayProcess relay({"--players", "1"});
    ASSERT_NE(relay.port(), 0);
    test::TestClient client(relay.port());
    EXPECT_EQ(client.setup()[0], "1");
    EXPECT_TRUE(relay.waitForLines("joined", 1));
    auto joined = relay.logLines("joined");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        joined[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z client 1 "
                              "joined match 1 as player 0 from 127\\.0\\.0\\.1:[0-9]+")))
        << joined[0];
    EXPECT_EQ(client.receiveTick(), std::vector<std::string>{"GoOn"});
    relay.process().signal(SIGTERM);
    EXPECT_EQ(relay.process().wait(5s), std::optional<int>(0));
    EXPECT_TRUE(client.connectionGone());
}

}  // namespace
}  // namespace brallo::relay
