// The spectator port's match list: what a relay sends is read whole whether it comes at once or
// byte by byte (with the players' names when they have any), and every malformed or oversized
// list is refused with the line at fault.
#include "brallo/spectate/match_list.h"

#include <gtest/gtest.h>

namespace brallo::spectate {
namespace {

// A header line, five match lines in rising number order, and a count line. A points value of "-"
// means no points. Names follow "names", with "-" for an empty name and %XX escapes, so "%2D" is
// read back as a literal dash and "%20" as a space.
const std::string good =
    "brallo-spectate 1\n"
    "match 2 map map1 players 2 tick 0 points 0 0\n"
    "match 7 map big_arena-2 players 3 tick 12000 points -1 3 2147483647\n"
    "match 9 map map1 players 1 tick 5 points -\n"
    "match 10 map map1 players 3 tick 5 points 1 0 0 names ann - Big%20Bob\n"
    "match 11 map map1 players 2 tick 5 points - names %2D names\n"
    "matches 5\n";

TEST(MatchList, ReadsEveryMatchAtOnceOrByteByByteAndStopsAtTheCount) {
    // Fields in order: number, map, players, tick, optional points, names.
    const std::vector<MatchInfo> expected = {
        {2, "map1", 2, 0, std::vector<int32_t>{0, 0}, {}},
        {7, "big_arena-2", 3, 12000, std::vector<int32_t>{-1, 3, 2147483647}, {}},
        {9, "map1", 1, 5, std::nullopt, {}},
        {10, "map1", 3, 5, std::vector<int32_t>{1, 0, 0}, {"ann", "", "Big Bob"}},
        {11, "map1", 2, 5, std::nullopt, {"-", "names"}},
    };
    MatchListReader whole;
    // feed returns how many bytes it consumed. It stops right after "matches 5\n", leaving the
    // record header that follows for the stream reader.
    EXPECT_EQ(whole.feed(good + "brallo-record 2\n"), good.size()) << "the rest is the stream's";
    ASSERT_TRUE(whole.done());
    EXPECT_EQ(whole.matches(), expected);
    // Once the count line has been read, finish has nothing to complain about.
    EXPECT_NO_THROW(whole.finish());

    MatchListReader trickled;
    for (char c : good) {
        EXPECT_FALSE(trickled.done());
        // Each one-byte feed consumes its byte, and done turns true only after the final newline.
        EXPECT_EQ(trickled.feed(std::string_view(&c, 1)), 1u);
    }
    EXPECT_TRUE(trickled.done());
    EXPECT_EQ(trickled.matches(), expected);
    for (const MatchInfo& m : expected)
        EXPECT_NE(good.find(matchLine(m) + "\n"), std::string::npos) << matchLine(m);

    MatchListReader none;
    // Zero matches followed by "matches 0" is a complete list.
    none.feed("brallo-spectate 1\nmatches 0\n");
    EXPECT_TRUE(none.done());
    EXPECT_TRUE(none.matches().empty());
}

struct BadList {
    // The test's name, the bytes fed in, and a fragment the error text must contain.
    const char* name;
    std::string bytes;
    const char* saying;
};

class MatchListBad : public testing::TestWithParam<BadList> {};

TEST_P(MatchListBad, IsRefusedNamingTheLine) {
    // Tight limits so that four matches and nine players are already too many.
    ListLimits limits;
    limits.maxMatches = 3;
    limits.maxPlayers = 8;
    limits.maxBytes = 4000;
    MatchListReader reader(limits);
    try {
        // Lists that stop early parse without error and fail only when finish reports the closed
        // connection. Either call may throw.
        reader.feed(GetParam().bytes);
        reader.finish();
        ADD_FAILURE() << "accepted";
    } catch (const SpectateError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().saying), std::string::npos) << e.what();
        // The error must stay on one line even when it quotes input.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
    }
}

const std::string head = "brallo-spectate 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchListBad,
    testing::Values(
        BadList{"empty", "", "without a word"},
        BadList{"httpServer", "HTTP/1.1 400 Bad Request\r\n", "line 1: expected"},
        BadList{"otherVersion", "brallo-spectate 2\n", "line 1"},
        BadList{"cutShort", head + "match 1 map map1 players 2 tick 0 points 0 0\n", "closed"},
        BadList{"tornLine", head + "match 1 map map1 pla", "during the match list"},
        BadList{"countLies", head + "match 1 map map1 players 1 tick 0 points -\nmatches 2\n",
                "line 3: the list counts 2 matches, found 1"},
        BadList{"countNotANumber", head + "matches two\n", "line 2"},
        BadList{"descending",
                head + "match 4 map a players 1 tick 0 points -\n"
                       "match 3 map a players 1 tick 0 points -\nmatches 2\n",
                "line 3: match 3 after match 4"},
        BadList{"twice",
                head + "match 4 map a players 1 tick 0 points -\n"
                       "match 4 map a players 1 tick 0 points -\nmatches 2\n",
                "line 3"},
        BadList{"tooManyMatches",
                head + "match 1 map a players 1 tick 0 points -\n"
                       "match 2 map a players 1 tick 0 points -\n"
                       "match 3 map a players 1 tick 0 points -\n"
                       "match 4 map a players 1 tick 0 points -\nmatches 4\n",
                "line 5: more than 3 matches"},
        BadList{"mapNameWithSlash", head + "match 1 map ../x players 1 tick 0 points -\n",
                "bad map name"},
        BadList{"zeroPlayers", head + "match 1 map a players 0 tick 0 points -\n",
                "bad player count"},
        BadList{"tooManyPlayers", head + "match 1 map a players 9 tick 0 points -\n",
                "bad player count"},
        BadList{"negativeTick", head + "match 1 map a players 1 tick -1 points -\n", "bad tick"},
        BadList{"tooFewPoints", head + "match 1 map a players 2 tick 0 points 1\n",
                "expected 2 points"},
        BadList{"tooManyPoints", head + "match 1 map a players 1 tick 0 points 1 2\n",
                "expected 1 points"},
        BadList{"pointsPlus", head + "match 1 map a players 1 tick 0 points +1\n", "bad points"},
        BadList{"pointsOverflow", head + "match 1 map a players 1 tick 0 points 2147483648\n",
                "bad points"},
        BadList{"doubleSpace", head + "match 1 map a players 1  tick 0 points -\n", "expected"},
        BadList{"unknownWord", head + "game 1\n", "line 2: expected \"match\""},
        BadList{"overLongLine", head + "match " + std::string(5000, '1') + "\n",
                "a line longer than"},
        BadList{"endlessLine", head + std::string(5000, 'x'), "a line longer than"},
        BadList{"namesTooFew", head + "match 1 map a players 2 tick 0 points 1 0 names ann\n",
                "expected 2 names"},
        BadList{"namesBeforePoints", head + "match 1 map a players 1 tick 0 points names ann\n",
                "expected 1 points"},
        BadList{"nameBadEscape", head + "match 1 map a players 1 tick 0 points - names a%G0\n",
                "bad name"},
        BadList{"nameControlByte", head + "match 1 map a players 1 tick 0 points - names a%1B\n",
                "printable ASCII"},
        BadList{"nameTooLong",
                head + "match 1 map a players 1 tick 0 points - names seventeen_chars__\n",
                "at most 16"},
        BadList{"refusedAtOnce", "refused too many spectators\n", "refused too many spectators"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised cases catch this refusal as a SpectateError, but it also has its own type, so
// a caller can tell it from a malformed list.
TEST(MatchList, ARefusalIsItsOwnError) {
    MatchListReader reader;
    EXPECT_THROW(reader.feed("refused too many spectators\n"), SpectateRefused);
}

TEST(MatchList, TheWholeListHasALimit) {
    ListLimits limits;
    // Each 40-byte match line is fine alone, but with the 18-byte header the list passes 300 bytes
    // after seven lines, long before any count line.
    limits.maxBytes = 300;
    MatchListReader reader(limits);
    std::string list = head;
    for (int m = 1; m < 20; ++m)
        list += "match " + std::to_string(m) + " map a players 1 tick 0 points -\n";
    EXPECT_THROW(reader.feed(list), SpectateError);
}

}  // namespace
}  // namespace brallo::spectate
