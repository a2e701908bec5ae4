// Command-line options: the parser's table of good and bad arguments, and the real executable's
// exit status for --help, bad options, and a clean end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "relay/relay_options.h"
#include "relay_process.h"
#include "server_thread.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;

// Wraps parseOptions so tests can pass a braced list; the list holds only the arguments, with no
// program name, since parse({}) yields the defaults.
Options parse(std::vector<std::string_view> args) {
    return parseOptions(args);
}

// Checks every default, then one argument list that sets every option, mixing the "--opt value"
// and "--opt=value" spellings.
TEST(RelayOptions, DefaultsAndEveryOption) {
    // An empty list gives the defaults: no seed, no end-after-win, no bot fill, worlds on, a 60 s
    // rejoin window and the automatic I/O backend.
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
    EXPECT_EQ(defaults.rejoinWithin, 60s);
    EXPECT_EQ(defaults.io, streams::Streams::Backend::automatic);

    // Values sit at the edges of their ranges: port 0, the largest 32-bit seed, a 0 ms tick, and
    // second counts with fractions that become milliseconds.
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
                         "on",
                         "--rejoin-within",
                         "1.5"});
    EXPECT_EQ(all.port, 0);
    EXPECT_EQ(all.bind, "127.0.0.1");
    EXPECT_EQ(all.players, 4);
    EXPECT_EQ(all.seed, 4294967295u);
    EXPECT_EQ(all.tick, 0ms);
    // "0.25" seconds for --timeout becomes 250 ms; in the same way, "2.5" for --end-after-win
    // becomes 2500 ms and "1.5" for --rejoin-within becomes 1500 ms.
    EXPECT_EQ(all.timeout, 250ms);
    EXPECT_EQ(all.recordDir, "/tmp");
    // --config collects its values in order across both spellings rather than replacing the
    // earlier one.
    EXPECT_EQ(all.configFiles, (std::vector<std::string>{"c.txt", "d"}));
    EXPECT_EQ(all.dataDir, "/d");
    EXPECT_EQ(all.endAfterWin, 2500ms);
    EXPECT_EQ(all.fillBotsAfter, 0ms);
    EXPECT_EQ(all.rejoinWithin, 1500ms);
    // A rejoin window of 0 is accepted, unlike a 0 timeout, which the table below refuses.
    EXPECT_EQ(parse({"--rejoin-within", "0"}).rejoinWithin, 0ms);
    EXPECT_FALSE(parse({"--worlds", "off"}).worlds);
    EXPECT_EQ(all.io, streams::Streams::Backend::epoll);
    // The value "io_uring" selects the enumerator ring.
    EXPECT_EQ(parse({"--io=io_uring"}).io, streams::Streams::Backend::ring);
    EXPECT_TRUE(parse({"--help"}).help);
}

// Spectators are off by default; delay, limit and cap still have values so that turning spectators
// on needs only --spectators.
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
    // 600 s is accepted, while the table below refuses 600.001 and -1, so 600 is the upper bound.
    EXPECT_EQ(parse({"--spectator-delay", "600"}).spectatorDelay, 600s);
    EXPECT_EQ(parse({"--spectator-delay=0"}).spectatorDelay, 0ms);
}

// Announcing is on by default, on port 11112 (the same number as the default --port), with an
// empty name.
TEST(RelayOptions, AnnounceOptions) {
    Options defaults = parse({});
    EXPECT_TRUE(defaults.announce);
    EXPECT_EQ(defaults.announcePort, 11112);
    EXPECT_EQ(defaults.name, "");
    // A name may hold spaces, quotes and a tilde; it is kept as given.
    Options all = parse({"--announce", "off", "--announce-port", "0", "--name", "Room 2 ~ \"A\""});
    EXPECT_FALSE(all.announce);
    EXPECT_EQ(all.announcePort, 0);
    EXPECT_EQ(all.name, "Room 2 ~ \"A\"");
    // 64 characters is accepted; the table below refuses 65, the empty name and bytes outside
    // printable ASCII.
    EXPECT_EQ(parse({"--name", std::string(64, 'n')}).name, std::string(64, 'n'));
}

// A repeated option: the last one counts, so options appended to a service's fixed ones (the
// systemd unit's --port) override them; every occurrence is still checked. --config adds.
TEST(RelayOptions, TheLastOfARepeatedOptionCounts) {
    // --worlds off then on ends on, and --config=a after a and b gives three entries, the
    // duplicate kept.
    Options o = parse({"--port", "1", "--port=2", "--timeout", "1", "--timeout", "0.5", "--worlds",
                       "off", "--worlds", "on", "--config", "a", "--config", "b", "--config=a"});
    EXPECT_EQ(o.port, 2);
    EXPECT_EQ(o.timeout, 500ms);
    EXPECT_TRUE(o.worlds);
    EXPECT_EQ(o.configFiles, (std::vector<std::string>{"a", "b", "a"}));
    // "0.000" is accepted while the table refuses "0.0001" for the same option, so values go to
    // three decimals, whole milliseconds.
    EXPECT_EQ(parse({"--end-after-win", "0.000"}).endAfterWin, 0ms);
    // 86400 s is accepted; 86400.001 is refused below, so this is the upper bound.
    EXPECT_EQ(parse({"--timeout", "86400"}).timeout, 86400s);
    EXPECT_EQ(parse({"--log-format=json"}).logFormat, LogFormat::json);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

// One row of the refusal table: the arguments, and a substring that the OptionError message must
// contain.
struct BadOption {
    std::vector<std::string_view> args;
    std::string message;  ///< part of the message: the option at fault, or the stray argument
};

// Lets gtest show a failing case as its arguments rather than as the struct's raw bytes.
void PrintTo(const BadOption& c, std::ostream* os) {
    for (auto arg : c.args) *os << arg << ' ';
}

class RelayBadOption : public testing::TestWithParam<BadOption> {};

// Passes only if parseOptions throws OptionError with the expected substring; returning normally
// adds a failure, and any other exception type escapes the test.
TEST_P(RelayBadOption, IsRefusedNamingTheOption) {
    try {
        parseOptions(GetParam().args);
        ADD_FAILURE() << "accepted";
    } catch (const OptionError& e) {
        // A substring match lets the message carry detail around the expected text; e.what() is
        // printed so a mismatch shows the actual message.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Refusals: numbers out of range or in other notations (+80, 0x50, .5, 5s); a missing value; a bad
// value even if a later repeat is good (--port x then 1); empty inline values, which do not take
// the next argument; unknown options; stray positional arguments; options that clash (--worlds off
// with --fill-bots-after); and names that are empty, too long, hold a NUL or are not printable
// ASCII.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayBadOption,
    testing::Values(
        BadOption{{"--port", "65536"}, "--port"}, BadOption{{"--port", "+80"}, "--port"},
        BadOption{{"--port", "0x50"}, "--port"}, BadOption{{"--port"}, "--port: missing value"},
        BadOption{{"--port", "x", "--port", "1"}, "--port"},
        BadOption{{"--players", "0"}, "--players"}, BadOption{{"--players", "1025"}, "--players"},
        BadOption{{"--players", "two"}, "--players"}, BadOption{{"--seed", "4294967296"}, "--seed"},
        BadOption{{"--seed", "-1"}, "--seed"}, BadOption{{"--tick-ms", "1.5"}, "--tick-ms"},
        BadOption{{"--tick-ms", "60001"}, "--tick-ms"}, BadOption{{"--timeout", "0"}, "--timeout"},
        BadOption{{"--timeout", "1.2345"}, "--timeout"},
        BadOption{{"--timeout", ".5"}, "--timeout"}, BadOption{{"--timeout", "5s"}, "--timeout"},
        BadOption{{"--timeout", "86400.001"}, "--timeout"}, BadOption{{"--bind="}, "--bind"},
        BadOption{{"--bind=", "--port", "5"}, "--bind: missing value"},
        BadOption{{"--bind", ""}, "--bind: missing address"},
        BadOption{{"--colour", "red"}, "unknown option \"--colour\""},
        BadOption{{"-x"}, "unknown option \"-x\""}, BadOption{{"--io", "select"}, "--io"},
        BadOption{{"--io="}, "--io"}, BadOption{{"--http", "127.0.0.1"}, "--http"},
        BadOption{{"--http", "127.0.0.1:65536"}, "--http"},
        BadOption{{"--log-format", "xml"}, "--log-format"},
        BadOption{{"--end-after-win", "-1"}, "--end-after-win"},
        BadOption{{"--end-after-win", "0.0001"}, "--end-after-win"},
        BadOption{{"--fill-bots-after", "x"}, "--fill-bots-after"},
        BadOption{{"--worlds", "yes"}, "--worlds"}, BadOption{{"--data="}, "--data"},
        BadOption{{"--record", ""}, "--record"},
        BadOption{{"--worlds", "off", "--fill-bots-after", "1"}, "--fill-bots-after"},
        BadOption{{"--version=1"}, "--version takes no value"},
        BadOption{{"--config", "a", "b"}, "unexpected argument \"b\""},
        BadOption{{"players", "2"}, "unexpected argument \"players\""},
        BadOption{{"--spectators", "11113"}, "--spectators"},
        BadOption{{"--spectators", "h:x"}, "--spectators"},
        BadOption{{"--spectator-delay", "600.001"}, "--spectator-delay"},
        BadOption{{"--spectator-delay", "-1"}, "--spectator-delay"},
        BadOption{{"--spectator-limit", "0"}, "--spectator-limit"},
        BadOption{{"--spectator-cap", "4095"}, "--spectator-cap"},
        BadOption{{"--announce", "yes"}, "--announce"},
        BadOption{{"--announce-port", "65536"}, "--announce-port"},
        BadOption{{"--name", ""}, "--name"},
        BadOption{{"--name", "tab\there"}, "--name: expected printable ASCII"},
        BadOption{{"--name", "caf\xc3\xa9"}, "--name: expected printable ASCII"},
        BadOption{{"--name", std::string_view("x\0y", 3)}, "--name"},
        BadOption{{"--name", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
                  "--name: expected 1 to 64"}));

// The file is written in binary mode so its CRLF survives, and loadConfigText must return it byte
// for byte. A file holding only "." is refused, and so is a path that no longer exists after
// std::remove.
TEST(RelayOptions, ConfigFileIsReadWholeAndALoneDotIsRefused) {
    // The process id in the name keeps concurrent runs of the test binary from sharing one file.
    std::string path = testing::TempDir() + "relay-config-" + std::to_string(::getpid());
    // The temporary ofstream flushes and closes at the end of the statement, before the file is
    // read.
    std::ofstream(path, std::ios::binary) << "map arena\r\nwinPoints 5";
    EXPECT_EQ(loadConfigText(path), "map arena\r\nwinPoints 5");
    std::ofstream(path, std::ios::binary) << ".";
    EXPECT_THROW(loadConfigText(path), OptionError);
    std::remove(path.c_str());
    EXPECT_THROW(loadConfigText(path), OptionError);
}

// Runs the real executable: each bad argument set must end with exit status 2 and a first stderr
// line holding "brallo-relay: "; a --config or --record path that does not exist counts as a bad
// option too.
TEST(RelayProcess, BadOptionsExitWithStatus2AndAMessage) {
    for (auto args : std::vector<std::vector<std::string>>{{"--players", "0"},
                                                           {"--bogus"},
                                                           {"--config", "/nonexistent/relay.cfg"},
                                                           {"--record", "/nonexistent/records"}}) {
        // The program path goes first, as argv[0], so args[1] below is the first real argument.
        args.insert(args.begin(), support::relayPath());
        support::Process relay(args);
        // The result is compared as an optional, so a wait that yields no status within 5 s fails
        // too.
        EXPECT_EQ(relay.wait(5s), std::optional<int>(2)) << args[1];
        std::string err = relay.err();
        // Only the first line is searched, so the prefix must appear in the opening line of the
        // message.
        EXPECT_NE(err.substr(0, err.find('\n')).find("brallo-relay: "), std::string::npos)
            << args[1];
    }
    // --help is the one argument here that must exit with 0.
    support::Process help({support::relayPath(), "--help"});
    EXPECT_EQ(help.wait(5s), std::optional<int>(0));
}

// One player is enough to start a match, so a single client gets a tick; SIGTERM must then end the
// process with status 0 and close the client's connection.
TEST(RelayProcess, ReportsItsPortServesAndEndsCleanlyOnSigterm) {
    support::RelayProcess relay({"--players", "1"});
    ASSERT_NE(relay.port(), 0);
    test::TestClient client(relay.port());
    // The first setup line carries the player count, 1 here from --players.
    EXPECT_EQ(client.setup()[0], "1");
    EXPECT_TRUE(relay.waitForLines("joined", 1));
    auto joined = relay.logLines("joined");
    ASSERT_EQ(joined.size(), 1u);
    // The log line opens with a UTC ISO 8601 timestamp in milliseconds; the client's source port
    // varies, hence [0-9]+.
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
