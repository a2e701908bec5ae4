// The record format: the writer and the whole-file reader round trip every byte, version 2's
// digests and result (and version 1 still reads), version 3's desync lines, version 4's names
// and chat lines, and the reader's refusal of malformed files.
#include "brallo/record/record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace brallo::record {
namespace {

TEST(RelayRecord, WriterAndReaderRoundTripEveryByte) {
    std::ostringstream out;
    RecordWriter writer(out);
    // Configuration text that looks like a record line and has no final line end; it is read back
    // byte for byte by its length.
    std::string config = "config 3\n\n.";
    writer.header(3, 4294967295u, config);
    // b = 0, 3, …, 255 gives 86 ticks. At b = 255 the char casts wrap 256 and 257 to 0 and 1,
    // which gives the last tick's "\xff\x00\x01" and covers every byte value across the commands.
    for (int b = 0; b < 256; b += 3) {
        std::string c = {static_cast<char>(b), static_cast<char>(b + 1), static_cast<char>(b + 2)};
        // Player 1 is dropped from the first tick, and player 2's command is all percent signs,
        // which need escaping.
        writer.tick({c, std::nullopt, std::string("%%%")});
    }
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.seed, 4294967295u);
    EXPECT_EQ(recording.config, config);
    // No end() was written, so the reader still takes the ticks but marks the recording as not
    // finished.
    EXPECT_FALSE(recording.finished) << "no end line: the relay stopped mid-match";
    ASSERT_EQ(recording.ticks.size(), 86u);
    EXPECT_EQ(recording.ticks[85][0], std::string("\xff\x00\x01", 3));
    // A dropped player's command reads back as an empty string.
    EXPECT_EQ(recording.ticks[85][1], "");
    EXPECT_EQ(recording.ticks[85][2], "%%%");
}

TEST(RelayRecord, Version4CarriesNamesAndChatLines) {
    std::ostringstream out;
    RecordWriter writer(out);
    // recordVersionPeople makes the writer put "brallo-record 4" in the header; without it the
    // header is version 2.
    writer.header(3, 5, "map map1\n", recordVersionPeople);
    writer.name(0, "ann");
    writer.name(2, "Big Bob");
    // A chat written before any tick is recorded against tick 0.
    writer.chat(1, "before the first tick");
    writer.tick({std::string("___"), std::string("_r_"), std::string("___")});
    writer.desync(1, 2);
    // The text is 3 + 4 + 1 + 100 = 108 bytes of valid UTF-8 and is accepted, while the malformed
    // cases refuse 121 bytes.
    writer.chat(2, "gg \xF0\x9F\x91\x8D " + std::string(100, '!'));
    writer.tick({std::string("___"), std::nullopt, std::string("___")});
    writer.end();
    EXPECT_EQ(out.str().substr(0, 16), "brallo-record 4\n");
    // The name keeps its inner space. Chat lines are written as tick, player and text, and these
    // lines come before the first tick line.
    EXPECT_NE(out.str().find("\nname 2 Big Bob\nchat 0 1 before the first tick\ntick 1 "),
              std::string::npos)
        << out.str();
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.version, recordVersionPeople);
    // One entry per player, with an empty string for a player who was never named.
    EXPECT_EQ(recording.names, (std::vector<std::string>{"ann", "", "Big Bob"}));
    EXPECT_EQ(recording.chat,
              (std::vector<RecordedChat>{{0, 1, "before the first tick"},
                                         {1, 2, "gg \xF0\x9F\x91\x8D " + std::string(100, '!')}}));
    // Desyncs are recorded as tick and player: desync(1, 2) written after tick 1 gives {1, 2}.
    EXPECT_EQ(recording.desyncs, (std::vector<RecordedDesync>{{1, 2}}));
    EXPECT_EQ(recording.ticks.size(), 2u);
    EXPECT_TRUE(recording.finished);

    // The older versions read as before, every player without a name.
    std::istringstream v3("brallo-record 3\nplayers 2\nseed 5\nconfig 0\n\ntick 1 ___ ___\n");
    Recording old = readRecording(v3);
    EXPECT_EQ(old.version, 3);
    // Names are still sized to the player count, all of them empty.
    EXPECT_EQ(old.names, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(old.chat.empty());
}

TEST(RelayRecord, Version2CarriesDigestsAndTheResultAndVersion1StillReads) {
    std::ostringstream out;
    RecordWriter writer(out);
    // No version argument, so the header is version 2, as the check below confirms.
    writer.header(2, 5, "map map1\n");
    writer.tick({std::string("___"), std::string("_r_")});
    writer.digest(0x00000000000000ffu);
    writer.tick({std::string("__s"), std::nullopt});
    writer.result(1, {-1, 3});
    writer.tick({std::string("___"), std::nullopt});
    writer.digest(0xfedcba9876543210u);
    writer.end();
    EXPECT_EQ(out.str().substr(0, 16), "brallo-record 2\n");
    // Digests are written as 16 lowercase hex digits, zero-padded: 0xff becomes 00000000000000ff.
    EXPECT_NE(out.str().find("\ndigest 1 00000000000000ff\n"), std::string::npos);
    // The result is written after tick 2 and carries that tick, then the winner, then one point
    // count per player.
    EXPECT_NE(out.str().find("\nresult 2 winner 1 points -1 3\n"), std::string::npos);
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.version, 2);
    EXPECT_EQ(recording.ticks.size(), 3u);
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(recording.digests,
              (std::vector<RecordedDigest>{{1, 0xffu}, {3, 0xfedcba9876543210u}}));
    ASSERT_TRUE(recording.result.has_value());
    // Read back as tick 2, winner 1 and points {-1, 3}.
    EXPECT_EQ(*recording.result, (RecordedResult{2, 1, {-1, 3}}));

    // A version 1 record with a single player.
    std::istringstream v1("brallo-record 1\nplayers 1\nseed 5\nconfig 0\n\ntick 1 ___\nend 1\n");
    Recording old = readRecording(v1);
    EXPECT_EQ(old.version, 1);
    EXPECT_EQ(old.ticks.size(), 1u);
    EXPECT_TRUE(old.digests.empty());
    EXPECT_FALSE(old.result.has_value());
}

TEST(RelayRecord, Version3AddsDesyncLinesAfterTheirTick) {
    std::ostringstream out;
    RecordWriter writer(out);
    writer.header(2, 5, "map map1\n", recordVersionDesyncs);
    writer.tick({std::string("___"), std::string("_r_")});
    writer.digest(0x00000000000000ffu);
    writer.tick({std::string("__s"), std::string("___")});
    writer.desync(1, 1);
    writer.tick({std::string("___"), std::nullopt});
    // Several desync lines may follow one tick. A desync for the earlier tick 2 is accepted after
    // tick 3, and they are kept in the order written.
    writer.desync(3, 0);
    writer.desync(2, 1);
    writer.end();
    EXPECT_EQ(out.str().substr(0, 16), "brallo-record 3\n");
    EXPECT_NE(out.str().find("\ntick 2 __s ___\ndesync 1 1\n"), std::string::npos);
    std::istringstream in(out.str());
    Recording recording = readRecording(in);
    EXPECT_EQ(recording.version, 3);
    EXPECT_EQ(recording.ticks.size(), 3u);
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(recording.digests, (std::vector<RecordedDigest>{{1, 0xffu}}));
    EXPECT_EQ(recording.desyncs, (std::vector<RecordedDesync>{{1, 1}, {3, 0}, {2, 1}}))
        << "in the order written";
}

struct Malformed {
    const char* name;
    std::string text;
};

class RelayRecordMalformed : public testing::TestWithParam<Malformed> {};

// Only the exception type is checked here, not the wording of the message.
TEST_P(RelayRecordMalformed, IsRefused) {
    std::istringstream in(GetParam().text);
    EXPECT_THROW(readRecording(in), RecordError);
}

// Config 4 counts the inner line end of "ab\nc"; the line end after it closes the configuration.
// The four heads differ only in their version.
const std::string head = "brallo-record 1\nplayers 2\nseed 5\nconfig 4\nab\nc\n";
const std::string head2 = "brallo-record 2\nplayers 2\nseed 5\nconfig 4\nab\nc\n";
const std::string head3 = "brallo-record 3\nplayers 2\nseed 5\nconfig 4\nab\nc\n";
const std::string head4 = "brallo-record 4\nplayers 2\nseed 5\nconfig 4\nab\nc\n";

// The cases include 4294967296, which is one past the largest 32-bit seed; config 2 followed by
// "abc", where the byte after the configuration is not a line end; a dropped player who sends
// again; uppercase hex digests; names of 17 characters; and chat of 121 bytes, along with 10 kB
// lines with and without a line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRecordMalformed,
    testing::Values(
        Malformed{"empty", ""}, Malformed{"wrongMagic", "brallo-record 5\n"},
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
                                         "tick 2 ___ ___\nresult 2 winner 0 points 1 0\n"},
        Malformed{"desyncInVersion2", head2 + "tick 1 ___ ___\ndesync 1 0\n"},
        Malformed{"desyncBeforeAnyTick", head3 + "desync 0 0\n"},
        Malformed{"desyncOfALaterTick", head3 + "tick 1 ___ ___\ndesync 2 0\n"},
        Malformed{"desyncPlayerOutside", head3 + "tick 1 ___ ___\ndesync 1 2\n"},
        Malformed{"desyncNegativePlayer", head3 + "tick 1 ___ ___\ndesync 1 -1\n"},
        Malformed{"desyncWithoutPlayer", head3 + "tick 1 ___ ___\ndesync 1\n"},
        Malformed{"desyncExtraWord", head3 + "tick 1 ___ ___\ndesync 1 0 0\n"},
        Malformed{"nameInVersion3", head3 + "name 0 ann\n"},
        Malformed{"chatInVersion3", head3 + "tick 1 ___ ___\nchat 1 0 hi\n"},
        Malformed{"nameAlone", head4 + "name\n"},
        Malformed{"nameWithoutText", head4 + "name 0\n"},
        Malformed{"nameEmpty", head4 + "name 0 \n"},
        Malformed{"namePlayerOutside", head4 + "name 2 ann\n"},
        Malformed{"nameTwice", head4 + "name 0 ann\nname 0 bob\n"},
        Malformed{"nameAfterATick", head4 + "tick 1 ___ ___\nname 0 ann\n"},
        Malformed{"nameTooLong", head4 + "name 0 seventeen chars!!\n"},
        Malformed{"nameControlByte", head4 + "name 0 a\x1b" "b\n"},
        Malformed{"nameNotAscii", head4 + "name 0 caf\xC3\xA9\n"},
        Malformed{"chatAlone", head4 + "chat\n"},
        Malformed{"chatWithoutText", head4 + "tick 1 ___ ___\nchat 1 0\n"},
        Malformed{"chatOfAnotherTick", head4 + "tick 1 ___ ___\nchat 0 0 hi\n"},
        Malformed{"chatPlayerOutside", head4 + "tick 1 ___ ___\nchat 1 2 hi\n"},
        Malformed{"chatAfterDrop", head4 + "tick 1 ___ -\nchat 1 1 hi\n"},
        Malformed{"chatEmpty", head4 + "chat 0 0 \n"},
        Malformed{"chatControlByte", head4 + "chat 0 0 a\rb\n"},
        Malformed{"chatInvalidUtf8", head4 + "chat 0 0 caf\xE9\n"},
        Malformed{"chatTooLong", head4 + "chat 0 0 " + std::string(121, 'x') + "\n"},
        Malformed{"chatOf10kB", head4 + "chat 0 0 " + std::string(10000, 'x') + "\n"},
        Malformed{"chatLineOf10kBInVersion3", head3 + "chat 0 0 " + std::string(10000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo::record
