// The pixel font and the people over the world, read back from a software renderer: glyphs land
// where the font says, a name sits centred above its player in the player's colour, chat lines
// stack up from the bottom with the newest lowest, and the scoreboard shows a row a player.
#include "brallo/draw/people.h"

#include <gtest/gtest.h>

#include "brallo/draw/text.h"
#include "brallo/draw/window.h"
#include "canvas.h"

namespace brallo {
namespace {

using game::Color;
using testing::background;
using testing::Canvas;

constexpr Color ink{250, 10, 10};

TEST(PixelFont, EveryPrintableCharacterHasAGlyphAndOthersAMark) {
    Canvas canvas;
    // 'H' at scale 1: rows 101, 101, 111, 101, 101.
    EXPECT_EQ(drawText(canvas.renderer(), "H", 10, 20, 1, ink), 14);
    EXPECT_EQ(canvas.at(10, 20), ink);
    EXPECT_EQ(canvas.at(11, 20), background);
    EXPECT_EQ(canvas.at(12, 20), ink);
    EXPECT_EQ(canvas.at(11, 22), ink);
    EXPECT_EQ(canvas.at(11, 24), background);
    // Every printable ASCII character but the space sets a pixel.
    for (char c = 0x21; c <= 0x7E; ++c) {
        canvas.clear();
        drawText(canvas.renderer(), std::string(1, c), 0, 0, 1, ink);
        bool any = false;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x) any = any || canvas.at(x, y) == ink;
        EXPECT_TRUE(any) << c;
    }
    // One character a UTF-8 code point, however many bytes.
    EXPECT_EQ(textWidth("ab", 2), 16);
    EXPECT_EQ(textWidth("\xE2\x9C\x93", 2), 8);
    EXPECT_EQ(textWidth("a\xF0\x9F\x91\x8D"
                        "b",
                        1),
              12);
    EXPECT_EQ(textWidth("\xFF\xFE", 1), 8) << "stray bytes count one each";
    EXPECT_EQ(fitText("abc\xE2\x9C\x93"
                      "def",
                      16, 1),
              "abc\xE2\x9C\x93");
    EXPECT_EQ(fitText("abc", 7, 1), "a");
}

TEST(People, ANameSitsCentredAboveItsPlayerInItsColour) {
    Canvas canvas;
    game::World world;
    world.players.assign(2, game::Player{});
    world.players[0].pos = {100, 200};
    world.players[1].pos = {400, 300};
    world.myself = 0;
    drawNames(canvas.renderer(), {0, 0}, world, {"I", ""});
    // "I" at scale 2 is 8 px wide, centred over the 20 px box: x 106..113, y 200 - 16.
    const Color color = colorOf(0);
    EXPECT_EQ(canvas.at(106, 184), color) << "the top bar of the I";
    EXPECT_EQ(canvas.at(108, 186), color) << "its stem";
    EXPECT_NE(canvas.at(106, 186), color);
    EXPECT_NE(canvas.at(106, 186), background) << "the dark band behind the name";
    // Nothing above the nameless player.
    for (int x = 395; x < 430; ++x) EXPECT_EQ(canvas.at(x, 290), background) << x;
    // The camera moves the name with the world.
    canvas.clear();
    drawNames(canvas.renderer(), {50, 100}, world, {"I", ""});
    EXPECT_EQ(canvas.at(56, 84), color);
}

TEST(People, ChatLinesStackFromTheBottomNewestLowest) {
    Canvas canvas;
    std::vector<ShownChat> lines;
    for (int i = 0; i < 9; ++i) lines.push_back({i % 2, "p", "|"});
    drawChat(canvas.renderer(), lines, std::nullopt);
    // "p: |": the bar sits in the fourth character, at x 8 + 3 * 8 + 2.
    const int barX = 8 + 3 * 8 + 2;
    auto barAt = [&](int y) { return canvas.at(barX, y) == Color{240, 240, 240}; };
    const int lowest = window::height - 8 - 14;
    int shown = 0;
    for (int line = 0; line < 10; ++line) shown += barAt(lowest - line * 14 + 4) ? 1 : 0;
    EXPECT_EQ(shown, static_cast<int>(shownChatLines));
    // The newest (player 0, line 8) is lowest, its name in its colour.
    EXPECT_EQ(canvas.at(8, lowest + 2), colorOf(0));
    EXPECT_EQ(canvas.at(8, lowest - 14 + 2), colorOf(1));

    // The line being typed goes below the rest.
    canvas.clear();
    drawChat(canvas.renderer(), {{0, "p", "|"}}, std::string("|"));
    EXPECT_TRUE(barAt(lowest - 14 + 4)) << "the line moved up";
    EXPECT_EQ(canvas.at(8 + 2 * 8 + 2, lowest + 4), (Color{240, 240, 240})) << "> |_";
}

TEST(People, TheScoreboardHasARowAPlayerWithTheWorldsCounts) {
    game::World world;
    world.players.assign(3, game::Player{});
    world.players[1].points = 2;
    world.players[1].kills = 3;
    world.players[2].deaths = 4;
    const std::vector<ScoreRow> rows = scoreRows(world);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].points, 2);
    EXPECT_EQ(rows[1].kills, 3);
    EXPECT_EQ(rows[2].deaths, 4);
    Canvas canvas;
    drawScoreboard(canvas.renderer(), rows);
    // A panel in the middle, a row a player: the rows' names in their colours.
    const int64_t width = 46 * 8 + 16, height = 4 * 16 + 16;
    const int64_t left = (800 - width) / 2, top = (600 - height) / 2;
    EXPECT_NE(canvas.at(static_cast<int>(left + 1), static_cast<int>(top + 1)), background);
    for (int r = 0; r < 3; ++r) {
        // "player N" starts with a 'p': its top-left cell is set (rows 111 from the second on).
        const int y = static_cast<int>(top + 8 + (r + 1) * 16 + 2);
        EXPECT_EQ(canvas.at(static_cast<int>(left + 8), y), colorOf(static_cast<uint32_t>(r))) << r;
    }
}

}  // namespace
}  // namespace brallo
