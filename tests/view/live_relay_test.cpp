// The live view against the real relay: a match of a brallo-bot client and in-process bots,
// recorded and watched through the spectator port by the viewer's headless check, from the start
// and by a late joiner. Both verify every digest the relay's record holds, and the result, and
// see the record's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "match.h"
#include "process.h"
#include "relay_process.h"

namespace brallo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using support::Process;
using support::RelayProcess;

std::uint16_t spectatorPort(const std::string& log) {
    std::smatch m;
    static const std::regex line("spectators on [^ ]*:([0-9]+) ");
    return std::regex_search(log, m, line) ? static_cast<std::uint16_t>(std::stoi(m[1])) : 0;
}

// What the headless check prints for a record: every digest line verified, the result line
// decided, and its end.
std::string expectedCheck(const record::Recording& record) {
    std::ostringstream out;
    std::size_t d = 0;
    for (int64_t tick = 1; tick <= static_cast<int64_t>(record.ticks.size()); ++tick) {
        if (d < record.digests.size() && record.digests[d].tick == tick) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(record.digests[d++].digest));
            out << "verified tick " << tick << " digest " << hex << '\n';
        }
        if (record.result && record.result->tick == tick) {
            out << "decided tick " << tick << " winner " << record.result->winner << " points";
            for (int32_t p : record.result->points) out << ' ' << p;
            out << '\n';
        }
    }
    out << "end " << record.ticks.size() << '\n';
    return out.str();
}

std::unique_ptr<Process> headlessView(std::uint16_t port, const std::vector<std::string>& more) {
    std::vector<std::string> argv = {BRALLO_VIEW_PATH,
                                     "--data",
                                     viewtest::dataDir,
                                     "--live",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--headless"};
    argv.insert(argv.end(), more.begin(), more.end());
    return std::make_unique<Process>(argv);
}

TEST(LiveRelay, TheViewerVerifiesWhatTheRelayRecordsFromTheStartAndLate) {
    const fs::path dir =
        fs::temp_directory_path() / ("brallo-view-live-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        RelayProcess relay({"--players", "3", "--fill-bots-after", "0", "--tick-ms", "4",
                            "--record", dir.string(), "--spectators", "127.0.0.1:0"});
        ASSERT_TRUE(relay.waitForLines("spectators on", 1, 20s)) << relay.log();
        const std::uint16_t port = spectatorPort(relay.log());
        ASSERT_NE(port, 0) << relay.log();
        Process player({BRALLO_BOT_PATH, relay.address(), "--ai", "--ticks", "2500", "--data",
                        viewtest::dataDir});
        ASSERT_TRUE(relay.waitForLines("match 1 started", 1, 20s)) << relay.log();
        auto early = headlessView(port, {});
        // The late joiner comes once the match is well on: it receives the history first.
        std::this_thread::sleep_for(3s);
        auto late = headlessView(port, {"--match", "1"});
        EXPECT_EQ(player.wait(60s), 0) << player.err();
        EXPECT_EQ(early->wait(60s), 0) << early->err();
        EXPECT_EQ(late->wait(60s), 0) << late->err();
        ASSERT_TRUE(relay.waitForLines("match 1 ended", 1));

        std::vector<fs::path> files(fs::directory_iterator(dir), {});
        ASSERT_EQ(files.size(), 1u);
        std::ifstream in(files[0], std::ios::binary);
        const record::Recording record = record::readRecording(in);
        ASSERT_TRUE(record.finished);
        ASSERT_EQ(record.ticks.size(), 2500u);
        ASSERT_FALSE(record.digests.empty());
        const std::string check = expectedCheck(record);
        const std::string earlyOut = early->out();
        EXPECT_EQ(earlyOut.rfind("match 1 map map1 players 3 tick ", 0), 0u) << earlyOut;
        EXPECT_EQ(earlyOut.substr(earlyOut.find('\n') + 1), check);
        EXPECT_EQ(late->out(), check);
        EXPECT_EQ(early->err() + late->err(), "");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brallo
