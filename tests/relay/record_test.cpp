// Match records: what a real match writes, read back with readRecording. The format's own
// cases are in tests/record.
#include "brallo/record/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server_thread.h"

namespace brallo::relay::test {
namespace {

// A real server thread with two clients and a 1 ms tick: commands with bytes a line-based format
// must escape are sent, then the single record file is read back and compared with the config and
// the per-tick commands.
TEST(RelayRecord, RecordsWhatWasSentTickByTickWithDrops) {
    auto dir =
        std::filesystem::path(testing::TempDir()) / ("relay-record-" + std::to_string(::getpid()));
    // Clears leftovers from an earlier run with the same pid so that exactly one file is found
    // below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Options options;
    options.players = 2;
    options.seed = 77;
    options.tick = std::chrono::milliseconds(1);
    options.recordDir = dir.string();
    // 300 '#' characters and a CRLF check that a long config with mixed line ends is kept byte for
    // byte.
    std::string config = "map arena\n" + std::string(300, '#') + "\r\nwinPoints 5\n";
    // Commands with bytes a line-based file must escape.
    const std::vector<std::string> commands0 = {"j_s", " %\n", "___", "c\x01r", "_l_"};
    // "tail" has four characters where the others have three; from that third tick on, p1's column
    // in the record is "".
    const std::vector<std::string> commands1 = {"_r_", "jrs", "tail"};  // tick 3: a bad command
    {
        ServerThread server(options, config);
        auto p0 = std::make_unique<TestClient>(server.port());
        auto p1 = std::make_unique<TestClient>(server.port());
        p0->setup();
        p1->setup();
        p0->receiveTick();
        p1->receiveTick();
        for (std::size_t t = 0; t < commands0.size(); ++t) {
            p0->send(commands0[t]);
            if (t < commands1.size()) p1->send(commands1[t]);
            p0->receiveTick();
            // p1 reads only two ticks, since its third command is the bad one.
            if (t < 2) p1->receiveTick();
        }
        // Dropping p0 ends the match after 5 ticks; leaving the block destroys the server before
        // the record is read.
        p0.reset();
        EXPECT_TRUE(server.waitForLog("match 1 ended after 5 ticks"));
    }
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir), {});
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    record::Recording recording = record::readRecording(in);
    EXPECT_EQ(recording.players, 2);
    EXPECT_EQ(recording.seed, 77u);
    EXPECT_EQ(recording.config, config);
    EXPECT_TRUE(recording.finished);
    std::vector<std::vector<std::string>> expected = {
        {"j_s", "_r_"}, {" %\n", "jrs"}, {"___", ""}, {"c\x01r", ""}, {"_l_", ""}};
    EXPECT_EQ(recording.ticks, expected);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brallo::relay::test
