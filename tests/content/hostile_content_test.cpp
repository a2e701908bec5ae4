// Content from a hostile server or file: map names that would be paths, words and names with
// terminal escapes, map texts without end, and maps with very many weapon spots.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "brallo/content/config.h"
#include "brallo/content/mapname.h"
#include "brallo/content/maptext.h"
#include "brallo/text/escape.h"

namespace {

namespace game = brallo::game;
using namespace std::string_literals;

struct NameCase {
    const char* name;
    std::string mapName;
    bool plain;
};

class MapNames : public testing::TestWithParam<NameCase> {};

TEST_P(MapNames, PlainFileNamesOnly) {
    EXPECT_EQ(!brallo::mapNameProblem(GetParam().mapName).has_value(), GetParam().plain);
    if (GetParam().plain) {
        EXPECT_NO_THROW(brallo::checkMapName(GetParam().mapName));
    } else {
        EXPECT_THROW(brallo::checkMapName(GetParam().mapName), brallo::MapNameError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapNames,
    testing::Values(NameCase{"map1", "map1", true},
                    NameCase{"dashesAndUnderscores", "my-map_2", true},
                    NameCase{"innerDot", "arena.v2", true},
                    NameCase{"blanks", "two words", true},  // "map {two words}" is allowed
                    NameCase{"longest", std::string(64, 'a'), true},
                    NameCase{"tooLong", std::string(65, 'a'), false}, NameCase{"empty", "", false},
                    NameCase{"slash", "a/b", false}, NameCase{"leadingSlash", "/etc/passwd", false},
                    NameCase{"backslash", "a\\b", false}, NameCase{"dotDot", "..", false},
                    NameCase{"upAndOut", "../../x", false}, NameCase{"dotDotInside", "a..b", false},
                    NameCase{"leadingDot", ".hidden", false},
                    NameCase{"nulCutsThePath", "/../../../../dev/zero\0"s, false},
                    NameCase{"nulInside", "map\0x"s, false}, NameCase{"lineFeed", "map\n1", false},
                    NameCase{"escape", "\x1b[2Jmap", false}, NameCase{"tab", "a\tb", false},
                    NameCase{"delete", "a\x7f", false}, NameCase{"utf8", "kart\xC3\xA9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapNames, TheErrorShowsTheNameEscapedOnOneLine) {
    try {
        brallo::checkMapName("../\x1b[31m\nx");
        FAIL() << "refused nothing";
    } catch (const brallo::MapNameError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("\"../\\x1B[31m\\x0Ax\""), std::string::npos) << message;
        for (char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
    }
}

TEST(TerminalText, OrdinaryTextStaysByteForByteAndTheRestIsEscaped) {
    EXPECT_EQ(brallo::text::terminalText("map1 {a;b} \"quoted\" \\ ~"),
              "map1 {a;b} \"quoted\" \\ ~");
    EXPECT_EQ(brallo::text::terminalText("\x1b]0;owned\x07\r\n\0\xff"s),
              "\\x1B]0;owned\\x07\\x0D\\x0A\\x00\\xFF");
}

class HostileConfig : public testing::Test {
  protected:
    void apply(std::string_view text) { brallo::parseConfig(text, world, mapName, out, in); }

    game::World world;
    std::string mapName = "map1";
    std::ostringstream out;
    std::istringstream in{"\n"};
};

TEST_F(HostileConfig, APathAsMapNameIsRefusedAndTheNameStays) {
    for (std::string text : {"map {../../../../etc/passwd}"s, "map {/../../../../dev/zero\0}"s,
                             "map ..\n"s, "map {}"s, "winPoints 4\nmap {a/b}\n"s}) {
        mapName = "map1";
        try {
            apply(text);
            FAIL() << "accepted " << brallo::text::terminalText(text);
        } catch (const brallo::ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("is not a plain file name"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(mapName, "map1") << brallo::text::terminalText(text);
    }
}

TEST_F(HostileConfig, UnknownCommandLineIsEscapedButOrdinaryWordsAreNot) {
    EXPECT_THROW(apply("Mode m"), brallo::ConfigRefused);
    EXPECT_EQ(out.str(), "Unknown commmand: Mode\n");
    out.str("");
    in.clear();
    in.str("\n");
    EXPECT_THROW(apply("{\x1b[2J\x1b]0;pwned\x07}"), brallo::ConfigRefused);
    EXPECT_EQ(out.str(), "Unknown commmand: \\x1B[2J\\x1B]0;pwned\\x07\n");
}

TEST_F(HostileConfig, AnUnknownWeaponIsQuotedEscaped) {
    try {
        apply("goldList {\x1b[31mred}");
        FAIL() << "accepted";
    } catch (const brallo::ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("\"\\x1B[31mred\""), std::string::npos) << e.what();
    }
}

TEST(MapTextFile, ADeviceWithoutEndIsCutOffAtTheCap) {
    // /dev/zero never ends; reading stops at the cap instead of at the end of the memory.
    try {
        brallo::readFileBytes("/dev/zero", 1 << 20);
        FAIL() << "read without end";
    } catch (const brallo::MapError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 1048576 bytes"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(brallo::readFileBytes("/dev/zero"), brallo::MapError);
}

// The loader fills free slots in the order of the plain rule (the first free one, else a new one
// at the end) also when the world holds things and free slots before the map is applied.
TEST(ManySpots, SlotsAsThePlainFirstFreeRuleGivesThem) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text +=
            (i % 3 ? "s:" : "g:") + std::to_string(i) + "|" + std::to_string(2 * i) + "|0|0\r\n";
    }
    game::World fast;
    game::Thing projectile;
    for (int i = 0; i < 20; ++i) {
        projectile.pos = {i, -i};
        game::addThing(fast.things, projectile);
    }
    for (std::size_t hole : {0u, 3u, 4u, 11u, 19u}) fast.things[hole].used = false;
    game::World plain = fast;
    game::Color bg;
    brallo::applyMapText(text, fast, bg);
    brallo::readMapText(text, [&](const brallo::MapRecord& r) {
        game::addThing(plain.things, game::weaponSpot(plain, {r.x, r.y}, r.name == "g"));
    });
    ASSERT_EQ(fast.things.size(), plain.things.size());
    for (std::size_t i = 0; i < plain.things.size(); ++i) {
        EXPECT_EQ(fast.things[i].used, plain.things[i].used) << i;
        EXPECT_EQ(fast.things[i].t.pos, plain.things[i].t.pos) << i;
        EXPECT_EQ(fast.things[i].t.spotList, plain.things[i].t.spotList) << i;
    }
    EXPECT_EQ(game::digest(fast), game::digest(plain));
}

// A guard against the scan from the start for every spot coming back: with it, 200,000 spots
// took over a minute here (400,000: 280 s); without it, well under a second. The benchmark
// measures the load; this only has to tell a line from a parabola.
TEST(ManySpots, TwoHundredThousandSpotsLoadWithoutAScanPerSpot) {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += "s:" + std::to_string(i % 5000) + "|390|0|0\r\n";
    game::World world;
    game::Color bg;
    const auto start = std::chrono::steady_clock::now();
    brallo::applyMapText(text, world, bg);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(world.things.size(), 200'000u);
    EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
