// The map check over small maps made to pass or to fail in one way each.
#include "check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "brallo/content/maptext.h"

namespace brallo::mapgen {
namespace {

// A closed room: walls, a floor at y 400 under the spawn, a plank 60 pixels up.
constexpr std::string_view room =
    "b:0|0|20|500\r\n"
    "b:580|0|20|500\r\n"
    "b:0|400|600|40\r\n"
    "p:250|340|100|10\r\n";

// One scenario for the map check: the room text plus the line under test, and the substring
// expected among the problems.
struct Case {
    const char* name;
    std::string map;
    const char* problem;  // a text one of the problems must contain; nullptr: the map passes
};

// GoogleTest finds this by argument-dependent lookup and prints only the case name, so a failure
// message does not dump the whole map text.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CheckMap : public testing::TestWithParam<Case> {};

// A case with no expected problem must pass with every counted spot reached; any other case must
// fail, with at least one problem containing the expected text.
TEST_P(CheckMap, FindsTheFaultOrPasses) {
    const Case& c = GetParam();
    const CheckResult r = checkMap(c.map);
    if (c.problem == nullptr) {
        // The emptiness check guards front(), since a map that fails with no problem listed would
        // otherwise read past an empty vector.
        EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems.front());
        EXPECT_EQ(r.spotsReached, r.spots);
        return;
    }
    ASSERT_FALSE(r.ok());
    // Every problem is gathered into one text, so a miss shows the full list and not just the
    // first entry.
    bool found = false;
    std::string all;
    for (const std::string& p : r.problems) {
        found = found || p.find(c.problem) != std::string::npos;
        all += p + "\n";
    }
    EXPECT_TRUE(found) << "expected \"" << c.problem << "\" among:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, CheckMap,
    testing::Values(
        Case{"SpotsOnFloorAndPlank", std::string(room) + "s:500|385|0|0\r\ng:300|325|0|0\r\n",
             nullptr},
        Case{"SpotAboveTheWindowOfEveryJump", std::string(room) + "g:300|200|0|0\r\n",
             "gold spot at (300, 200) cannot be reached"},
        Case{"SpotBehindAWall", std::string(room) + "b:450|0|20|400\r\ns:520|385|0|0\r\n",
             "silver spot at (520, 385) cannot be reached"},
        Case{"NoGroundUnderTheSpawn", "b:400|400|100|40\r\n", "does not land within 100 ticks"},
        Case{"GroundTooFarDown", "b:0|900|600|40\r\n", "does not land within 100 ticks"},
        Case{"NoWalls", "b:0|400|600|40\r\n", "fall out of the world"},
        Case{"UnknownLetter", std::string(room) + "x:1|2|3|4\r\n", "line 5: unknown record \"x\""},
        Case{"SyntaxErrorNamesItsLine", std::string(room) + "b:1|2|3\r\n", "line 5: "},
        Case{"SpawnInsideABlock", std::string(room) + "b:150|150|100|100\r\n",
             "line 5: the block at (150, 150) covers the spawn point (200, 200)"},
        Case{"BlockOverTheSpawnedBody", std::string(room) + "b:210|220|10|10\r\n",
             "line 5: the block at (210, 220) covers the spawn point"},
        Case{"SilverSpotWithASize", std::string(room) + "s:500|385|4|0\r\n",
             "line 5: the silver spot at (500, 385) has the size (4, 0)"},
        Case{"GoldSpotWithAHeight", std::string(room) + "g:500|385|0|7\r\n",
             "line 5: the gold spot at (500, 385) has the size (0, 7)"},
        Case{"LineEndWithoutCR", "b:0|400|600|40\n", "does not load"},
        Case{"BlockLeftOfTheOrigin", std::string(room) + "b:-30|0|10|10\r\n",
             "starts left of or above the foreground picture"},
        Case{"SpotAboveTheOrigin", std::string(room) + "s:300|3|0|0\r\n",
             "reaches left of or above the foreground picture"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Besides passing, the result reports when the player first lands, how many spots there are, and
// that the search ran to its end over more than a handful of states.
TEST(CheckMapResult, ReportsLandingTickAndExploredPlaces) {
    const CheckResult r = checkMap(std::string(room) + "s:500|385|0|0\r\n");
    ASSERT_TRUE(r.ok());
    // A floor at 400 under the spawn: the player lands on tick 45.
    EXPECT_EQ(r.landedAfter, 45);
    EXPECT_EQ(r.spots, 1);
    EXPECT_TRUE(r.searchComplete);
    EXPECT_GT(r.statesExplored, 10);
}

// Playable maps that are probably not what their author meant pass with a warning each.
TEST(CheckMapResult, WarnsAboutAMapWithoutSpotsOrColour) {
    // The bare room gets exactly two warnings, the missing colour line first and the missing spots
    // second; adding one of each removes both.
    const CheckResult bare = checkMap(room);
    ASSERT_TRUE(bare.ok()) << bare.problems.front();
    ASSERT_EQ(bare.warnings.size(), 2u);
    EXPECT_NE(bare.warnings[0].find("no c: line"), std::string::npos) << bare.warnings[0];
    EXPECT_NE(bare.warnings[1].find("no weapon spots"), std::string::npos) << bare.warnings[1];

    const CheckResult full = checkMap(std::string(room) + "s:500|385|0|0\r\nc:10|20|30|0\r\n");
    ASSERT_TRUE(full.ok()) << full.problems.front();
    EXPECT_TRUE(full.warnings.empty()) << full.warnings.front();
}

// recordProblems returns an empty list for well-formed text, while requireWellFormed throws
// MapError on the unknown letter q.
TEST(CheckMapResult, RecordProblemsOfAWellFormedMapAreNone) {
    EXPECT_TRUE(recordProblems(std::string(room) + "s:500|385|0|0\r\nc:10|20|30|0\r\n").empty());
    EXPECT_THROW(requireWellFormed(std::string(room) + "q:1|1|1|1\r\n"), MapError);
}

// A bound of three states stops the search early, so the result is marked incomplete and never
// counts more states than the bound.
TEST(CheckMapResult, SearchBoundIsKept) {
    CheckOptions small;
    small.maxStates = 3;
    const CheckResult r = checkMap(std::string(room) + "g:300|325|0|0\r\n", small);
    EXPECT_LE(r.statesExplored, 3);
    EXPECT_FALSE(r.searchComplete);
}

}  // namespace
}  // namespace brallo::mapgen
