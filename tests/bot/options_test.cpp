// The bot's command line from memory: defaults, every option, the server address, repeated
// options and the refusals that span options. The program's exit status and messages for bad
// command lines are in tests/e2e/bot_cli_test.cpp.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "bot/bot_options.h"

namespace brallo::bot {
namespace {

// Takes a vector so that each test can pass a brace list of arguments.
BotOptions parse(std::vector<std::string_view> args) {
    return parseBotOptions(args);
}

TEST(BotOptions, DefaultsAndEveryOption) {
    // No arguments at all give every default; ticks stays unset rather than zero.
    BotOptions defaults = parse({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 11112);
    EXPECT_EQ(defaults.driver, DriverKind::ai);
    EXPECT_FALSE(defaults.ticks.has_value());
    EXPECT_EQ(defaults.digestEvery, 0);
    EXPECT_FALSE(defaults.printPlayers);
    EXPECT_EQ(defaults.connections, 0);
    EXPECT_TRUE(defaults.dataDir.empty());

    // Pushes values to the top of their ranges. A connections value of 100000 is the largest
    // accepted, because 100001 is refused below.
    BotOptions all = parse({"relay.example:4000", "--data=/d", "--random", "4294967295", "--ticks",
                            "0", "--digest-every", "9223372036854775807", "--print-players",
                            "--connections", "100000", "--websocket-spectators", "200",
                            "--status-port", "localhost:9000"});
    // The positional address splits at its colon into host and port.
    EXPECT_EQ(all.host, "relay.example");
    EXPECT_EQ(all.port, 4000);
    EXPECT_EQ(all.dataDir, "/d");
    EXPECT_EQ(all.driver, DriverKind::random);
    EXPECT_EQ(all.randomSeed, 4294967295u);
    // A ticks value of zero is accepted, although a connections value of zero is refused.
    EXPECT_EQ(all.ticks, 0);
    EXPECT_EQ(all.digestEvery, 9223372036854775807);
    EXPECT_TRUE(all.printPlayers);
    EXPECT_EQ(all.connections, 100000);
    EXPECT_EQ(all.websocketSpectators, 200);
    // --status-port takes a host:port pair like the positional address.
    EXPECT_EQ(all.statusHost, "localhost");
    EXPECT_EQ(all.statusPort, 9000);

    // Options take their value either as the next argument or after '='.
    EXPECT_EQ(parse({"--script", "s.txt"}).scriptFile, "s.txt");
    EXPECT_EQ(parse({"--script=s.txt"}).driver, DriverKind::script);
    EXPECT_EQ(parse({"--idle"}).driver, DriverKind::idle);
    EXPECT_EQ(parse({"--ai"}).driver, DriverKind::ai);
    // A replay may be combined with --ticks, but not with --connections or a driver option.
    EXPECT_EQ(parse({"--replay", "r.txt", "--ticks", "5"}).replayFile, "r.txt");
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

TEST(BotOptions, AddressForms) {
    // A bare ":port" keeps the default host, and a host without a colon keeps port 11112.
    BotOptions portOnly = parse({":4000"});
    EXPECT_EQ(portOnly.host, "127.0.0.1");
    EXPECT_EQ(portOnly.port, 4000);
    BotOptions hostOnly = parse({"--idle", "example.org"});
    EXPECT_EQ(hostOnly.host, "example.org");
    EXPECT_EQ(hostOnly.port, 11112);
    // After "--" even a text that looks like an option is the address.
    EXPECT_EQ(parse({"--", "-odd-host"}).host, "-odd-host");
}

// The last of a repeated option counts; a second driver, even the same one again, is refused.
TEST(BotOptions, RepeatedOptions) {
    // The last value wins whichever of the two forms is used; plain flags may also repeat.
    BotOptions o = parse({"--ticks", "5", "--ticks=7", "--data", "a", "--data", "b"});
    EXPECT_EQ(o.ticks, 7);
    EXPECT_EQ(o.dataDir, "b");
    EXPECT_TRUE(parse({"--print-players", "--print-players"}).printPlayers);
    // Any second driver option is refused, even the same one with the same kind.
    EXPECT_THROW(parse({"--random", "1", "--random", "2"}), OptionError);
    EXPECT_THROW(parse({"--idle", "--idle"}), OptionError);
    // Each value is checked as it is read, so a later valid --ticks does not excuse a bad earlier
    // one.
    EXPECT_THROW(parse({"--ticks", "x", "--ticks", "5"}), OptionError);
}

TEST(BotOptions, RefusalsNameTheOption) {
    struct Case {
        std::vector<std::string_view> args;
        std::string message;
    };
    // Each case pairs a command line with a part of the expected message. A leading '+' or an
    // exponent is refused. An empty value after '=' counts as missing and does not take the next
    // argument. WebSocket spectators need --connections, a positive count and a --status-port with
    // a port.
    const std::vector<Case> cases = {
        {{"--ticks", "+5"}, "--ticks"},
        {{"--connections", "0"}, "--connections"},
        {{"--connections", "100001"}, "--connections"},
        {{"--digest-every", "1e3"}, "--digest-every"},
        {{"--data="}, "--data: missing value"},
        {{"--data=", "--idle"}, "--data: missing value"},
        {{"--script", ""}, "--script"},
        {{"--print-players=0"}, "--print-players takes no value"},
        {{"-x"}, "unknown option \"-x\""},
        {{"--replay", "r.txt", "--connections", "3"}, "no --connections"},
        {{"--replay", "r.txt", "--random", "1"}, "no driver"},
        {{"--websocket-spectators", "2", "--status-port", "h:1"}, "give --connections"},
        {{"--connections", "8", "--websocket-spectators", "2"}, "--status-port too"},
        {{"--connections", "8", "--websocket-spectators", "0", "--status-port", "h:1"},
         "--websocket-spectators"},
        {{"--connections", "8", "--websocket-spectators", "2", "--status-port", "h"},
         "--status-port"},
    };
    // SCOPED_TRACE names the failing case in the loop's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parse(c.args);
            // ADD_FAILURE rather than FAIL, because FAIL would return and skip the remaining
            // cases.
            ADD_FAILURE() << "accepted";
        } catch (const OptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace brallo::bot
