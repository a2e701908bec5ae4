// Map names that would be paths, from a server to the bot, from a record to the replay, and from
// its own configuration to the relay; and records cut short, which the replay plays up to their
// last whole tick.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "server.h"

namespace brallo::e2e {
namespace {

using namespace std::string_literals;

struct ProgramRun {
    std::optional<int> status;
    std::string out, err;
};

ProgramRun runProgram(const ScratchDir& dir, const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = 20s) {
    support::Process::Launch launch;
    launch.argv = argv;
    launch.outPath = dir.file("run.out");
    launch.errPath = dir.file("run.err");
    support::Process child(launch);
    auto status = child.wait(limit);
    return {status, child.out(), child.err()};
}

std::string record(const std::string& config, const std::string& ticks) {
    return "brallo-record 1\nplayers 2\nseed 7\nconfig " + std::to_string(config.size()) + "\n" +
           config + "\n" + ticks;
}

// The names a hostile server or record may send in "map {...}".
const std::string badNames[] = {
    "/../../../../../../../../dev/zero\0"s,  // the NUL would cut the path after "zero"
    "../../../../../../etc/passwd"s,
    "..",
    "x\x1b[2J"s,
};

class PathAsMapName : public ::testing::TestWithParam<std::string> {};

TEST_P(PathAsMapName, EndsTheBotWithStatus1BeforeAnyFileIsRead) {
    ScratchDir dir;
    support::ScriptedServer server;
    support::Process::Launch launch;
    launch.argv = {botPath(), "127.0.0.1:" + std::to_string(server.port()), "--data", dataDir(),
                   "--idle"};
    launch.outPath = dir.file("bot.out");
    launch.errPath = dir.file("bot.err");
    support::Process bot(launch);
    ASSERT_TRUE(server.accept());
    server.serveSetup("2", "1", "5", {"map {" + GetParam() + "}\n"});
    EXPECT_EQ(bot.wait(5s), std::optional<int>(1)) << "the bot read on";
    EXPECT_NE(bot.err().find("is not a plain file name"), std::string::npos) << bot.err();
    for (char c : bot.err()) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << bot.err();
}

TEST_P(PathAsMapName, EndsTheReplayWithStatus1BeforeAnyFileIsRead) {
    ScratchDir dir;
    writeFile(dir.file("rec.txt"), record("map {" + GetParam() + "}\n", "tick 1 ___ ___\n"));
    ProgramRun run =
        runProgram(dir, {botPath(), "--replay", dir.file("rec.txt"), "--data", dataDir()}, 5s);
    EXPECT_EQ(run.status, std::optional<int>(1)) << "the replay read on";
    EXPECT_NE(run.err.find("is not a plain file name"), std::string::npos) << run.err;
}

TEST_P(PathAsMapName, KeepsTheRelayFromStartingWithStatus2) {
    ScratchDir dir;
    writeFile(dir.file("relay.cfg"), "mode m\nmap {" + GetParam() + "}\nwinPoints 3\n");
    ProgramRun run =
        runProgram(dir, {relayPath(), "--port", "0", "--config", dir.file("relay.cfg")}, 5s);
    EXPECT_EQ(run.status, std::optional<int>(2));
    EXPECT_NE(run.err.find("brallo-relay: --config: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is not a plain file name"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Names, PathAsMapName, ::testing::ValuesIn(badNames),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

TEST(RelayConfig, AConfigurationTheClientsWouldRefuseIsRefusedAtStart) {
    ScratchDir dir;
    for (const char* text : {"goldList {laserBeam}\n", "Mode m\n", "winPoints {}\n", "map {a\n"}) {
        writeFile(dir.file("relay.cfg"), text);
        ProgramRun run =
            runProgram(dir, {relayPath(), "--port", "0", "--config", dir.file("relay.cfg")}, 5s);
        EXPECT_EQ(run.status, std::optional<int>(2)) << text;
        EXPECT_NE(run.err.find("brallo-relay: --config: "), std::string::npos) << run.err;
    }
}

// A record whose last line the relay could not finish (a full disk, a crash) plays up to its
// last whole tick, with a note; before, the whole file was refused.
TEST(CutRecord, ReplaysUpToItsLastWholeTickWithANote) {
    ScratchDir dir;
    const std::string ticks = "tick 1 _r_ _l_\ntick 2 jr_ _l_\ntick 3 _rs -\n";
    writeFile(dir.file("whole.txt"), record("map map1\n", ticks + "end 3\n"));
    writeFile(dir.file("cut.txt"), record("map map1\n", ticks + "tick 4 _r"));
    ProgramRun whole = runProgram(dir, {botPath(), "--replay", dir.file("whole.txt"), "--data",
                                        dataDir(), "--digest-every", "1"});
    ProgramRun cut = runProgram(dir, {botPath(), "--replay", dir.file("cut.txt"), "--data",
                                      dataDir(), "--digest-every", "1"});
    ASSERT_EQ(whole.status, std::optional<int>(0)) << whole.err;
    EXPECT_EQ(cut.status, std::optional<int>(0)) << cut.err;
    EXPECT_EQ(cut.out, whole.out) << "the same three ticks";
    EXPECT_NE(cut.err.find("The record was cut short: the file ends inside its line 10, which "
                           "is left out; replaying its 3 whole ticks"),
              std::string::npos)
        << cut.err;
    EXPECT_EQ(whole.err.find("cut short"), std::string::npos) << whole.err;
}

}  // namespace
}  // namespace brallo::e2e
