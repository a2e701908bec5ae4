// Matches for the tests of the viewer, the playback, the record reader and the spectator: a
// record played by the bot's AI drivers on the bundled map1 (kills and a decision within a few
// thousand ticks), and the world and camera of one player's client played tick by tick as the
// client's loop does, without the playback library. Header only; its users link the bot.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "brallo/content/config.h"
#include "brallo/content/maptext.h"
#include "brallo/draw/camera.h"
#include "brallo/record/record.h"
#include "drivers.h"

namespace brallo::viewtest {

inline const std::string dataDir = BRALLO_DATA_DIR;
inline constexpr std::string_view matchConfig =
    "mode m\nmap map1\nwinPoints 3\ngoldList {purpleBall}\nsilverList {fireBall}\n";

/// A world set up as client `myself` of a match of `players` with seed `seed` on map1.
inline game::World clientWorld(int32_t players, int32_t myself, uint32_t seed, game::Color& bg) {
    game::World world;
    game::setupPlayers(world, players, myself);
    world.rnd.seed(seed);
    std::string map;
    std::ostringstream out;
    std::istringstream in;
    parseConfig(matchConfig, world, map, out, in);
    applyMapText(readFileBytes(dataDir + "/maps/" + map + ".txt"), world, bg);
    return world;
}

/// The record of `ticks` ticks of AI players, as the relay writes it (with its end line).
/// With `digests`, a digest line every 50 ticks and the result line, as the relay writes them.
inline std::string aiRecord(int32_t players, int64_t ticks, uint32_t seed, bool digests = false) {
    game::Color bg;
    game::World world = clientWorld(players, 0, seed, bg);
    std::vector<std::unique_ptr<bot::Driver>> drivers;
    for (int32_t p = 0; p < players; ++p) drivers.push_back(bot::makeAiDriver());
    std::ostringstream text;
    record::RecordWriter writer(text);
    writer.header(players, seed, matchConfig);
    for (int64_t t = 0; t < ticks; ++t) {
        std::vector<std::optional<std::string>> commands;
        for (int32_t p = 0; p < players; ++p) {
            world.myself = p;
            commands.emplace_back(drivers[static_cast<std::size_t>(p)]->command(world));
        }
        const bool decided = world.endState != game::EndState::none;
        game::step(world);
        const uint64_t digest = game::digest(world);
        for (int32_t p = 0; p < players; ++p)
            game::handleMessage(world, *commands[static_cast<std::size_t>(p)], p);
        writer.tick(commands);
        if (digests && (t + 1) % 50 == 0) writer.digest(digest);
        if (digests && !decided && world.endState != game::EndState::none) {
            std::vector<int32_t> points;
            int32_t winner = -1;
            for (int32_t p = 0; p < players; ++p) {
                points.push_back(world.players[static_cast<std::size_t>(p)].points);
                if (winner < 0 && points.back() == world.winPoints) winner = p;
            }
            writer.result(winner, points);
        }
    }
    writer.end();
    return text.str();
}

/// Client `myself` of the record's match after tick `tick`: its world and its camera, moved
/// once per pass as the client's loop moves it.
struct ClientView {
    game::World world;
    game::Vec<int32_t> cam;
    game::Color bg;
};

inline ClientView playClient(const record::Recording& record, int32_t myself, int64_t tick) {
    ClientView view;
    view.world = clientWorld(record.players, myself, record.seed, view.bg);
    for (int64_t t = 0; t < tick; ++t) {
        adjustCam(view.cam, view.world.players[static_cast<std::size_t>(myself)]);
        game::step(view.world);
        const auto& commands = record.ticks[static_cast<std::size_t>(t)];
        for (std::size_t p = 0; p < commands.size(); ++p) {
            game::handleMessage(view.world, commands[p].empty() ? "___" : commands[p],
                                static_cast<int32_t>(p));
        }
    }
    adjustCam(view.cam, view.world.players[static_cast<std::size_t>(myself)]);
    return view;
}

inline record::Recording parse(const std::string& text) {
    std::istringstream in(text);
    return record::readRecording(in);
}

}  // namespace brallo::viewtest
