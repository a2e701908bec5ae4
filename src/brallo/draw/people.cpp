/*
 * Draws the people layers in window coordinates with the pixel font, each text on a dark band:
 * names above player boxes, chat stacked upward from the bottom, and a centred scoreboard.
 * scoreRows makes rows with generated names and no round trip; callers may pass their own rows to
 * drawScoreboard instead.
 */
#include "brallo/draw/people.h"

#include <algorithm>

#include "brallo/draw/text.h"
#include "brallo/draw/window.h"

namespace brallo {

namespace {

constexpr game::Color band{16, 16, 24};
constexpr game::Color white{240, 240, 240};
constexpr game::Color grey{160, 160, 170};
constexpr int nameScale = 2;
constexpr int chatScale = 2;
constexpr int64_t lineHeight = 7 * chatScale;

/// `text` on a dark band, its top-left at (x, y).
void label(SDL_Renderer* display, std::string_view text, int64_t x, int64_t y, int scale,
           game::Color color) {
    // The band starts one cell left of and above the text and, since each character's fourth cell
    // is blank, ends one cell past its last glyph and one below it.
    window::fill(display, band, x - scale, y - scale, textWidth(text, scale) + scale, 7 * scale);
    drawText(display, text, x, y, scale, color);
}

}  // namespace

void drawNames(SDL_Renderer* display, game::Vec<int32_t> cam, const game::World& world,
               const std::vector<std::string>& labels) {
    for (std::size_t i = 0; i < world.players.size() && i < labels.size(); ++i) {
        if (labels[i].empty()) continue;
        const game::Rect body = world.players[i].getBounds();
        const int64_t centre = int64_t{body.x} - cam.x + body.w / 2;
        const int64_t x = centre - textWidth(labels[i], nameScale) / 2;
        // The label's top sits 8 cells above the box, so its 5-row glyphs and band end 2 cells
        // clear of the box.
        const int64_t y = int64_t{body.y} - cam.y - 8 * nameScale;
        label(display, labels[i], x, y, nameScale, colorOf(static_cast<uint32_t>(i)));
    }
}

void drawChat(SDL_Renderer* display, const std::vector<ShownChat>& lines,
              const std::optional<std::string>& typing, int64_t above) {
    const int64_t left = 8;
    const int64_t widest = window::width - 2 * left;
    // y starts at the lowest line, the typing line if any, else the newest chat line, kept 8
    // pixels plus `above` clear of the bottom.
    int64_t y = window::height - above - 8 - lineHeight;
    if (typing) {
        const std::string shown = "> " + *typing + "_";
        // The end of a long line stays in sight while it is typed.
        std::string_view tail = shown;
        while (textWidth(tail, chatScale) > widest) tail.remove_prefix(1);
        label(display, tail, left, y, chatScale, white);
        y -= lineHeight;
    }
    const std::size_t first = lines.size() > shownChatLines ? lines.size() - shownChatLines : 0;
    // Walks from the newest line upward, stopping after shownChatLines; with 10 lines it draws
    // indices 9 down to 4.
    for (std::size_t i = lines.size(); i-- > first;) {
        const ShownChat& line = lines[i];
        const std::string who = line.who + ": ";
        label(display, who, left, y, chatScale, colorOf(static_cast<uint32_t>(line.player)));
        const int64_t x = left + textWidth(who, chatScale);
        // The text is cut to the width left right of the name, so a long name leaves less room for
        // it.
        label(display, fitText(line.text, window::width - left - x, chatScale), x, y, chatScale,
              white);
        y -= lineHeight;
    }
}

std::vector<ScoreRow> scoreRows(const game::World& world) {
    std::vector<ScoreRow> rows;
    for (std::size_t i = 0; i < world.players.size(); ++i) {
        const game::Player& p = world.players[i];
        rows.push_back({static_cast<int32_t>(i), "player " + std::to_string(i), p.points, p.kills,
                        p.deaths, std::nullopt});
    }
    return rows;
}

void drawScoreboard(SDL_Renderer* display, const std::vector<ScoreRow>& rows) {
    constexpr int scale = 2;
    constexpr int64_t rowHeight = 8 * scale;
    // Columns in characters: name, points, kills, deaths, round trip.
    constexpr int64_t columns[] = {0, 18, 25, 31, 38};
    constexpr int64_t widthChars = 46;
    // 46 characters of 4 cells at scale 2, plus 8 pixels of margin on each side: 368 + 16 = 384.
    const int64_t width = widthChars * 4 * scale + 16;
    const std::size_t shown = std::min<std::size_t>(rows.size(), 30);
    // At most 30 rows are drawn; the one extra row in the height is the head line.
    const int64_t height = static_cast<int64_t>(shown + 1) * rowHeight + 16;
    const int64_t left = (window::width - width) / 2;
    // A panel too tall to centre keeps its top at y 8.
    const int64_t top = std::max<int64_t>(8, (window::height - height) / 2);
    window::fill(display, band, left, top, width, height);
    auto cell = [&](std::string_view text, int column, int64_t y, game::Color color) {
        // A column's character index becomes pixels at 4 cells a character.
        drawText(display, text, left + 8 + columns[column] * 4 * scale, y, scale, color);
    };
    int64_t y = top + 8;
    const char* heads[] = {"name", "points", "kills", "deaths", "ms"};
    for (int c = 0; c < 5; ++c) cell(heads[c], c, y, grey);
    for (std::size_t r = 0; r < shown; ++r) {
        const ScoreRow& row = rows[r];
        y += rowHeight;
        cell(row.name, 0, y, colorOf(static_cast<uint32_t>(row.player)));
        cell(std::to_string(row.points), 1, y, white);
        cell(std::to_string(row.kills), 2, y, white);
        cell(std::to_string(row.deaths), 3, y, white);
        // A missing round trip shows as a dash.
        cell(row.roundTripMs ? std::to_string(*row.roundTripMs) : "-", 4, y, white);
    }
}

}  // namespace brallo
