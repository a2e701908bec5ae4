// The people over the world: each player's name above its box, the chat lines of the last
// seconds (and the line being typed) at the bottom, and the scoreboard. Reads plain texts and
// numbers the caller takes from its match; called by the fast client after draw() and by the
// viewer for its records.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brallo/game/world.h"

namespace brallo {

/// Draws labels[i] centred above player i's box (in its colour, on a dark band), as seen from
/// `cam`; an empty label draws nothing.
void drawNames(SDL_Renderer* display, game::Vec<int32_t> cam, const game::World& world,
               const std::vector<std::string>& labels);

struct ShownChat {
    int32_t player = 0;
    std::string who;  ///< the player's name or "player P"
    std::string text;
};
/// Chat lines shown at once at most.
inline constexpr std::size_t shownChatLines = 6;
/// The last shownChatLines of `lines` at the window's bottom left, newest lowest, each as
/// "who: text" with the name in the player's colour; `typing`, when given, below them after "> ".
/// `above`: pixels kept free at the window's bottom (the viewer's timeline).
void drawChat(SDL_Renderer* display, const std::vector<ShownChat>& lines,
              const std::optional<std::string>& typing, int64_t above = 0);

struct ScoreRow {
    int32_t player = 0;
    std::string name;
    int32_t points = 0;
    int32_t kills = 0;
    int32_t deaths = 0;
    std::optional<int64_t> roundTripMs;
};
/// A panel in the middle of the window: a head line and one row a player in the order given.
void drawScoreboard(SDL_Renderer* display, const std::vector<ScoreRow>& rows);

/// Every player of `world` as a row: its points, kills and deaths, in player order.
std::vector<ScoreRow> scoreRows(const game::World& world);

}  // namespace brallo
