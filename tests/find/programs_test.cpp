// The real relay with and without --announce off, found by the real brallo-find: its list as
// players come and matches start, --pick with one relay and with several, and its refusals.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "finder.h"
#include "process.h"
#include "relay_process.h"
#include "test_client.h"
#include "udp.h"

namespace brallo::find {
namespace {

using namespace std::chrono_literals;
using discovery::Answer;
using support::Process;
using support::RelayProcess;

// Runs the real relay and brallo-find as separate processes. announcedPort reads the relay's UDP
// port from its log once the relay says it has announced itself. runFind launches brallo-find with
// arguments and standard input, then collects its exit status and both output streams.
// waitForAnswer repeats in-process searches until the one relay found shows the expected counts.
// The tests check the list and human formats, that clients joining change the waiting and running
// counts, that --announce off hides the relay, --pick with one or two relays and with no input,
// and that bad arguments exit with status 2 and name the offending option.
std::uint16_t announcedPort(const RelayProcess& relay) {
    EXPECT_TRUE(relay.waitForLines("announced on the LAN", 1));
    std::smatch m;
    std::string log = relay.log();
    // If the log does not give the port, 0 is returned and callers assert it is non-zero.
    if (!std::regex_search(log, m, std::regex("on UDP port ([0-9]+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

struct FindRun {
    int status = -1;
    std::string out;
    std::string err;
};

FindRun runFind(const std::vector<std::string>& args, const std::string& input = "") {
    Process::Launch launch;
    launch.argv = {BRALLO_FIND_PATH};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.input = input;
    Process find(launch);
    auto status = find.wait(30s);
    // A process that has not exited within 30 s reports status -1.
    return {status.value_or(-1), find.out(), find.err()};
}

// Searches on loopback broadcast until `holds` is true of the one relay found (bounded).
template <typename Condition>
bool waitForAnswer(std::uint16_t udpPort, Condition holds) {
    find::SearchSettings settings;
    settings.targets = {"127.255.255.255"};
    settings.port = udpPort;
    // A short wait per search lets the loop retry often; the 20 s deadline bounds the total.
    settings.wait = 300ms;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        auto result = find::search(settings);
        // Exactly one relay is required; no answer, or several, means another try.
        if (result.relays.size() == 1 && holds(result.relays[0])) return true;
    }
    return false;
}

TEST(RelayDiscovery, TheRelayIsFoundAndTellsWhatItIsDoing) {
    // Announce port 0 makes the relay pick a free port, which is read back from its log.
    RelayProcess relay({"--announce-port", "0", "--name", "lan party"});
    std::uint16_t udp = announcedPort(relay);
    ASSERT_NE(udp, 0);
    FindRun list = runFind({"--to", "127.255.255.255", "--port", std::to_string(udp), "--list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // List format: address, players, waiting, running, map, name, separated by tabs.
    EXPECT_EQ(list.out, relay.address() + "\t2\t0\t0\tmap1\tlan party\n");
    FindRun human = runFind({"--to", "127.0.0.1", "--port", std::to_string(udp)});
    EXPECT_EQ(
        human.out,
        relay.address() + " \"lan party\", map map1, 0 of 2 players waiting, 0 matches running\n");

    support::TestClient first(relay.port());
    first.setup();
    EXPECT_TRUE(
        waitForAnswer(udp, [](const Answer& a) { return a.waiting == 1 && a.running == 0; }));
    // The second client fills the two-player map, so a match starts and nobody is left waiting.
    support::TestClient second(relay.port());
    second.setup();
    EXPECT_TRUE(
        waitForAnswer(udp, [](const Answer& a) { return a.waiting == 0 && a.running == 1; }));
}

TEST(RelayDiscovery, AnnounceOffHidesTheRelay) {
    // A free port with the announcer off, so nothing can answer.
    std::uint16_t udp = support::freeUdpPort();
    RelayProcess relay({"--announce", "off", "--announce-port", std::to_string(udp)});
    EXPECT_TRUE(relay.logLines("announced").empty()) << relay.log();
    FindRun run =
        runFind({"--to", "127.255.255.255", "--to", "127.0.0.1", "--port", std::to_string(udp)});
    // No relay found: exit status 1, nothing on stdout, and a hint on stderr.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brallo-find: no relay answered within 1 s on UDP port " +
                           std::to_string(udp) +
                           ": start one (./play --host), or join one by its address "
                           "(HOST[:PORT])\n");
}

TEST(RelayDiscovery, PickTakesTheOnlyRelayAndAsksAmongSeveral) {
    RelayProcess first({"--announce-port", "0", "--name", "first"});
    std::uint16_t udp = announcedPort(first);
    ASSERT_NE(udp, 0);
    std::vector<std::string> args = {"--to", "127.255.255.255", "--port", std::to_string(udp),
                                     "--pick"};
    FindRun only = runFind(args);
    EXPECT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(only.out, first.address() + "\n");
    EXPECT_NE(only.err.find("found " + first.address() + " \"first\""), std::string::npos)
        << only.err;

    // A second relay announcing on the same UDP port, so both answer the same search.
    RelayProcess second({"--announce-port", std::to_string(udp), "--name", "second"});
    ASSERT_EQ(announcedPort(second), udp);
    auto lowFirst = first.port() < second.port();
    const RelayProcess& one = lowFirst ? first : second;  // listed first: sorted by port
    const RelayProcess& two = lowFirst ? second : first;
    // "9" is out of range and "x" is not a number; both are passed over, and "2" picks the relay
    // listed second. Only the chosen address goes to stdout; the list and prompt go to stderr.
    FindRun chosen = runFind(args, "9\nx\n2\n");
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, two.address() + "\n");
    EXPECT_NE(chosen.err.find("2 relays answered:\n  1. " + one.address()), std::string::npos)
        << chosen.err;
    EXPECT_NE(chosen.err.find("join which one (1-2)? "), std::string::npos);
    // Input ends without a choice: exit status 1 and no address.
    FindRun none = runFind(args, "");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("brallo-find: no relay chosen"), std::string::npos) << none.err;
}

TEST(RelayDiscovery, BadCommandLinesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--list", "--pick"}, "--list and --pick exclude each other"},
        {{"--port", "0"}, "--port"},
        {{"--wait", "0"}, "--wait"},
        {{"--to"}, "--to"},
        {{"extra"}, "unexpected argument \"extra\""},
    };
    // Each bad command line exits with status 2 and names the offending option in stderr.
    for (const auto& c : cases) {
        FindRun run = runFind(c.args);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // --version is accepted and exits with status 0.
    FindRun version = runFind({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("brallo-find ")) << version.out;
}

}  // namespace
}  // namespace brallo::find
