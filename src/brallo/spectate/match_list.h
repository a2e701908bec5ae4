// The match list a relay's spectator port sends first ("brallo-spectate 1", one "match" line per
// running match, with its players' names when they have any, "matches K"), read strictly as bytes arrive, with limits on what a relay may
// send. Used by the spectator connection (the viewer's live view) and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brallo::spectate {

/// A relay that does not follow the spectator protocol, or a connection that fails.
class SpectateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The relay's "refused REASON" line; what() is the line (escaped).
class SpectateRefused : public SpectateError {
  public:
    using SpectateError::SpectateError;
};

struct MatchInfo {
    std::int64_t number = 0;
    std::string map;
    std::int32_t players = 0;
    std::int64_t tick = 0;                            ///< the newest tick a spectator gets now
    std::optional<std::vector<std::int32_t>> points;  ///< nullopt: the relay runs without worlds
    /// By player: its name, empty for none; empty when no player has one.
    std::vector<std::string> names;
    bool operator==(const MatchInfo&) const = default;
};

struct ListLimits {
    std::size_t maxMatches = 10000;
    std::int32_t maxPlayers = 4096;
    std::size_t maxBytes = std::size_t{4} << 20;  ///< the whole list
};

class MatchListReader {
  public:
    explicit MatchListReader(ListLimits limits = {}) : limits_(limits) {}

    /// Reads bytes of the list; stops after its "matches K" line and returns how many bytes it
    /// took (the rest belongs to what follows the list). Throws SpectateError ("match list line
    /// N: ...") at the first fault, SpectateRefused on a "refused" line.
    std::size_t feed(std::string_view bytes);
    /// The connection ended: throws unless the list is complete.
    void finish() const;

    bool done() const { return done_; }
    const std::vector<MatchInfo>& matches() const { return matches_; }

  private:
    [[noreturn]] void fail(const std::string& what) const;
    void readLine(std::string_view line);
    void readNames(MatchInfo& match, const std::vector<std::string_view>& tokens);
    std::size_t maxLine() const;

    ListLimits limits_;
    std::string pending_;
    std::size_t bytes_ = 0;
    std::int64_t line_ = 0;
    bool done_ = false;
    std::vector<MatchInfo> matches_;
};

/// The match's line as the relay sends it ("match 3 map map1 players 2 tick 120 points 1 0"),
/// for the viewer's printed list and the tests' fake relays.
std::string matchLine(const MatchInfo& match);

}  // namespace brallo::spectate
