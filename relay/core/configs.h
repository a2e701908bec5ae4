// The configurations a relay sends, each checked as a client would apply it, and the rotation
// that hands them to matches in turn. The command line builds a ConfigSet at start; the relay
// core holds it behind a shared pointer so that a new set can replace it between matches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brallo/game/world.h"

namespace brallo::relay {

/// A configuration no client could play; the message names the problem (the caller adds the
/// file).
class ConfigCheckError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// One configuration as the relay sends it, with the map text its worlds are built from.
struct MatchConfig {
    std::string source;  ///< where it came from, for log lines: a file name or "built-in"
    std::string text;    ///< sent to the clients byte for byte
    std::string mapName;
    /// The bytes of maps/<mapName>.txt. Empty: the relay plays matches of this configuration
    /// without a world of its own (no results, no digests, no in-process bots).
    std::optional<std::string> mapText;
};

/// Applies `text` as a client's setup does and loads the map text with `readMap(mapName)`;
/// throws ConfigCheckError naming the problem (a TEV error, an unknown command, a bad weapon
/// list, a missing or malformed map text) when a client of a `players`-player match could not
/// play it. `readMap` throws what it throws for an unreadable file (its message is kept).
MatchConfig checkConfig(std::string source, std::string text, std::int32_t players,
                        const std::function<std::string(const std::string&)>& readMap);

/// The world every client of a match holds at the first "GoOn", seen from player 0; the verdict
/// of a decided match is in World::decidedBy. Throws like checkConfig if the text does not apply.
game::World makeMatchWorld(const MatchConfig& config, std::int32_t players, std::uint32_t seed);

/// The configurations matches take in turn: match k (counting from 0) plays entry k mod size.
class ConfigSet {
  public:
    /// Throws std::invalid_argument when `configs` is empty or one is the single text ".".
    explicit ConfigSet(std::vector<MatchConfig> configs);
    /// One configuration played without a world (tests and measurements of the bare relay).
    static std::shared_ptr<const ConfigSet> blind(std::string text);

    const MatchConfig& forMatch(std::uint64_t index) const {
        return configs_[static_cast<std::size_t>(index % configs_.size())];
    }
    std::size_t size() const { return configs_.size(); }

  private:
    std::vector<MatchConfig> configs_;
};

}  // namespace brallo::relay
