// The record format: the writer and the whole-file reader round trip every byte, version 2's
// digests and result (and version 1 still reads), and the reader's refusal of malformed files.
#include "brallo/record/record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace brallo::record {
namespace {

TEST(RelayRecord, WriterAndReaderRoundTripEveryByte) {
    std::ostringstream out;
    RecordWriter writer(out);
    std::string config = "config 3\n\n.";
    writer.header(3, 4294967295u, config);
    for (int b = 0; b < 256; b += 3) {
        std::string c = {static_cast<char>(b), static_cast<char>(b + 1), static_cast<char>(b + 2)};
        writer.tick({c, std::nullopt, std::string("%%%")});
    }
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.seed, 4294967295u);
    EXPECT_EQ(recording.config, config);
    EXPECT_FALSE(recording.finished) << "no end line: the relay stopped mid-match";
    ASSERT_EQ(recording.ticks.size(), 86u);
    EXPECT_EQ(recording.ticks[85][0], std::string("\xff\x00\x01", 3));
    EXPECT_EQ(recording.ticks[85][1], "");
    EXPECT_EQ(recording.ticks[85][2], "%%%");
}

TEST(RelayRecord, Version2CarriesDigestsAndTheResultAndVersion1StillReads) {
    std::ostringstream out;
    RecordWriter writer(out);
    writer.header(2, 5, "map map1\n");
    writer.tick({std::string("___"), std::string("_r_")});
    writer.digest(0x00000000000000ffu);
    writer.tick({std::string("__s"), std::nullopt});
    writer.result(1, {-1, 3});
    writer.tick({std::string("___"), std::nullopt});
    writer.digest(0xfedcba9876543210u);
    writer.end();
    EXPECT_EQ(out.str().substr(0, 16), "brallo-record 2\n");
    EXPECT_NE(out.str().find("\ndigest 1 00000000000000ff\n"), std::string::npos);
    EXPECT_NE(out.str().find("\nresult 2 winner 1 points -1 3\n"), std::string::npos);
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.version, 2);
    EXPECT_EQ(recording.ticks.size(), 3u);
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(recording.digests,
              (std::vector<RecordedDigest>{{1, 0xffu}, {3, 0xfedcba9876543210u}}));
    ASSERT_TRUE(recording.result.has_value());
    EXPECT_EQ(*recording.result, (RecordedResult{2, 1, {-1, 3}}));

    std::istringstream v1("brallo-record 1\nplayers 1\nseed 5\nconfig 0\n\ntick 1 ___\nend 1\n");
    Recording old = readRecording(v1);
    EXPECT_EQ(old.version, 1);
    EXPECT_EQ(old.ticks.size(), 1u);
    EXPECT_TRUE(old.digests.empty());
    EXPECT_FALSE(old.result.has_value());
}

struct Malformed {
    const char* name;
    std::string text;
};

class RelayRecordMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(RelayRecordMalformed, IsRefused) {
    std::istringstream in(GetParam().text);
    EXPECT_THROW(readRecording(in), RecordError);
}

const std::string head = "brallo-record 1\nplayers 2\nseed 5\nconfig 4\nab\nc\n";
const std::string head2 = "brallo-record 2\nplayers 2\nseed 5\nconfig 4\nab\nc\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRecordMalformed,
    testing::Values(
        Malformed{"empty", ""}, Malformed{"wrongMagic", "brallo-record 3\n"},
        Malformed{"headerOnly", "brallo-record 2\n"},
        Malformed{"zeroPlayers", "brallo-record 1\nplayers 0\nseed 5\nconfig 0\n\n"},
        Malformed{"signedSeed", "brallo-record 1\nplayers 2\nseed +5\nconfig 0\n\n"},
        Malformed{"seedTooBig", "brallo-record 1\nplayers 2\nseed 4294967296\nconfig 0\n\n"},
        Malformed{"configCutShort", "brallo-record 1\nplayers 2\nseed 5\nconfig 40\nab\n"},
        Malformed{"configHuge", "brallo-record 1\nplayers 2\nseed 5\nconfig 99999999999\n"},
        Malformed{"noLineEndAfterConfig", "brallo-record 1\nplayers 2\nseed 5\nconfig 2\nabc\n"},
        Malformed{"tornTick", head + "tick 1 ___ ___"},
        Malformed{"tickNumberSkips", head + "tick 2 ___ ___\n"},
        Malformed{"tooFewCommands", head + "tick 1 ___\n"},
        Malformed{"tooManyCommands", head + "tick 1 ___ ___ ___\n"},
        Malformed{"commandTooShort", head + "tick 1 __ ___\n"},
        Malformed{"badEscape", head + "tick 1 %G__ ___\n"},
        Malformed{"cutEscape", head + "tick 1 __% ___\n"},
        Malformed{"commandAfterDrop", head + "tick 1 ___ -\ntick 2 ___ ___\n"},
        Malformed{"endCountWrong", head + "tick 1 ___ ___\nend 2\n"},
        Malformed{"textAfterEnd", head + "tick 1 ___ ___\nend 1\ntick 2 ___ ___\n"},
        Malformed{"unknownLine", head + "tock 1 ___ ___\n"},
        Malformed{"digestInVersion1", head + "tick 1 ___ ___\ndigest 1 0123456789abcdef\n"},
        Malformed{"resultInVersion1", head + "tick 1 ___ ___\nresult 1 winner 0 points 1 0\n"},
        Malformed{"digestOfAnotherTick", head2 + "tick 1 ___ ___\ndigest 2 0123456789abcdef\n"},
        Malformed{"digestBeforeAnyTick", head2 + "digest 0 0123456789abcdef\n"},
        Malformed{"digestTwice", head2 + "tick 1 ___ ___\ndigest 1 0123456789abcdef\n"
                                         "digest 1 0123456789abcdef\n"},
        Malformed{"digestUpperCase", head2 + "tick 1 ___ ___\ndigest 1 0123456789ABCDEF\n"},
        Malformed{"digestShort", head2 + "tick 1 ___ ___\ndigest 1 0123456789abcde\n"},
        Malformed{"resultOfAnotherTick", head2 + "tick 1 ___ ___\nresult 0 winner 0 points 1 0\n"},
        Malformed{"resultWinnerOutside", head2 + "tick 1 ___ ___\nresult 1 winner 2 points 1 0\n"},
        Malformed{"resultTooFewPoints", head2 + "tick 1 ___ ___\nresult 1 winner 0 points 1\n"},
        Malformed{"resultBadPoints", head2 + "tick 1 ___ ___\nresult 1 winner 0 points 1 +0\n"},
        Malformed{"resultTwice", head2 + "tick 1 ___ ___\nresult 1 winner 0 points 1 0\n"
                                         "tick 2 ___ ___\nresult 2 winner 0 points 1 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo::record
