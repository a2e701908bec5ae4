// Checking configurations by applying them to a world exactly as a client's setup does.
#include "configs.h"

#include <sstream>

#include "brallo/content/config.h"
#include "brallo/content/maptext.h"

namespace brallo::relay {

namespace {

// The client's order: players, seed, configuration, then the map text. Returns the map name.
std::string applyConfig(game::World& world, const std::string& text, std::int32_t players,
                        std::uint32_t seed) {
    game::setupPlayers(world, players, 0);
    world.rnd.seed(seed);
    // The default map name, which parseConfig may replace with the one the text names.
    std::string mapName = "map1";
    // Console output is collected and dropped, and the empty input stream gives parseConfig
    // nothing to read as an answer.
    std::ostringstream console;
    std::istringstream noAnswer;
    parseConfig(text, world, mapName, console, noAnswer);
    return mapName;
}

}  // namespace

MatchConfig checkConfig(std::string source, std::string text, std::int32_t players,
                        const std::function<std::string(const std::string&)>& readMap) {
    // Refused before anything is applied, because a lone "." would be read as the end of the text.
    if (text == ".")
        throw ConfigCheckError("the configuration \".\" cannot be sent (it ends the text)");
    MatchConfig config{std::move(source), std::move(text), {}, {}};
    game::World world;
    try {
        // Checking always uses seed 0. ConfigRefused is caught before std::exception so that a
        // refusal gets its own message.
        config.mapName = applyConfig(world, config.text, players, 0);
    } catch (const ConfigRefused& e) {
        throw ConfigCheckError(std::string("a client refuses it: ") + e.what());
    } catch (const std::exception& e) {
        throw ConfigCheckError(std::string("a client cannot apply it: ") + e.what());
    }
    std::string mapText;
    try {
        // readMap's own message is kept, prefixed with the map name.
        mapText = readMap(config.mapName);
    } catch (const std::exception& e) {
        throw ConfigCheckError("map \"" + config.mapName + "\": " + e.what());
    }
    try {
        // Only whether the map text applies is checked; the background colour it yields is
        // discarded.
        game::Color background;
        applyMapText(mapText, world, background);
    } catch (const std::exception& e) {
        throw ConfigCheckError("map \"" + config.mapName + "\": " + e.what());
    }
    // Set only after both the text and its map applied, so every config returned by checkConfig
    // has mapText.
    config.mapText = std::move(mapText);
    return config;
}

game::World makeMatchWorld(const MatchConfig& config, std::int32_t players, std::uint32_t seed) {
    game::World world;
    applyConfig(world, config.text, players, seed);
    game::Color background;
    // A configuration without map text gets an empty map text applied.
    applyMapText(config.mapText.value_or(std::string()), world, background);
    return world;
}

ConfigSet::ConfigSet(std::vector<MatchConfig> configs) : configs_(std::move(configs)) {
    // A non-empty list is what keeps forMatch's modulo from dividing by zero.
    if (configs_.empty()) throw std::invalid_argument("no configuration to play");
    for (const MatchConfig& c : configs_)
        if (c.text == ".") throw std::invalid_argument("the configuration \".\" cannot be sent");
}

std::shared_ptr<const ConfigSet> ConfigSet::blind(std::string text) {
    // Source "built-in", an empty map name and no map text, so its matches play without a world.
    return std::make_shared<const ConfigSet>(
        std::vector<MatchConfig>{{"built-in", std::move(text), "", std::nullopt}});
}

}  // namespace brallo::relay
