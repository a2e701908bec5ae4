// The real relay out of file descriptors: its limit is lowered while it runs (prlimit), and
// spectators, players and status requests keep coming. No thread may spin on accept, the log
// must not flood, every port must answer or refuse, and the spare descriptors must survive the
// shortage, so that the next one is handled the same way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "http_get.h"
#include "relay_process.h"
#include "spectator_client.h"
#include "test_client.h"

namespace brallo::hostile {
namespace {

using relay::test::SpectatorClient;
using support::RelayProcess;
using namespace std::chrono_literals;

std::uint16_t httpPortOf(const RelayProcess& relay) {
    if (!relay.waitForLines("status over HTTP on", 1)) return 0;
    std::smatch m;
    std::string log = relay.log();
    if (!std::regex_search(log, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

/// User and system time the process has used, in seconds, over all its threads.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr const char* refusal = "brallo-spectate 1\nrefused out of file descriptors\n";

/// Opens spectators until the relay refuses some for want of descriptors; returns them all
/// (the ones it took stay open and keep the shortage going).
std::vector<std::unique_ptr<SpectatorClient>> exhaust(std::uint16_t port, int& refused) {
    std::vector<std::unique_ptr<SpectatorClient>> held;
    refused = 0;
    // Fifteen an address: within what one address may have waiting, so none makes room.
    for (int i = 0; i < 60; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i / 15);
        held.push_back(std::make_unique<SpectatorClient>(port, 0, from.c_str()));
        std::string list = held.back()->list();
        if (list == refusal) ++refused;
    }
    return held;
}

TEST(RelayOutOfDescriptors, NoThreadSpinsTheLogStaysShortAndTheSparesSurvive) {
    RelayProcess relay(
        {"--spectators", "127.0.0.1:0", "--http", "127.0.0.1:0", "--spectator-limit", "1000"});
    const std::uint16_t spectators = relay::test::spectatorPortOf(relay);
    const std::uint16_t http = httpPortOf(relay);
    ASSERT_NE(spectators, 0);
    ASSERT_NE(http, 0);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (support::httpGet(http, "/metrics").code != 200 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    const pid_t pid = relay.process().pid();
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = relay.openDescriptors() + 30;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("shortage " + std::to_string(round + 1));
        int refused = 0;
        auto held = exhaust(spectators, refused);
        EXPECT_GT(refused, 0) << "spectators past the descriptors are refused with the reason";
        // A status request and a player arrive while nothing is free: both are answered or
        // refused, and for a while no thread of the relay works without end.
        const double before = cpuSeconds(pid);
        {
            support::RawConnection waiting(http);
            waiting.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
            support::TestClient player(relay.port());
            const std::string answer = waiting.readAll();
            EXPECT_NE(answer.find("HTTP/1.1 503 "), std::string::npos) << answer << relay.log();
            EXPECT_TRUE(player.connectionGone(5s)) << "a player is refused, not left waiting";
            // Refused by the spare, not taken in (and dropped later) with a descriptor that
            // another thread's spare had freed for a moment.
            EXPECT_TRUE(relay.waitForLines("out of file descriptors, refusing a client",
                                           static_cast<std::size_t>(round) + 1))
                << relay.log();
            std::this_thread::sleep_for(2s);
        }
        EXPECT_LT(cpuSeconds(pid) - before, 1.0) << "a thread spun while descriptors ran out";
        held.clear();
        // Descriptors free again: everything works.
        until = std::chrono::steady_clock::now() + 10s;
        support::HttpReply reply;
        while ((reply = support::httpGet(http, "/metrics")).code != 200 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(reply.code, 200);
        SpectatorClient after(spectators);
        EXPECT_EQ(after.list(), "brallo-spectate 1\nmatches 0\n");
    }
    // Each shortage is a few lines, whatever it lasts.
    std::size_t lines =
        relay.logLines("out of file descriptors").size() + relay.logLines("accept failed").size();
    EXPECT_LT(lines, 200u) << relay.logLines("").size() << " lines in all";
}

}  // namespace
}  // namespace brallo::hostile
