// Offline re-simulation of a relay record: the setup that the relay's answers would have made,
// then per tick the step and every player's recorded command, in the order the clients apply
// them.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

#include "bot/match_session.h"
#include "brallo/content/config.h"
#include "brallo/content/data_folder.h"
#include "brallo/record/record.h"
#include "brallo/session/protocol.h"
#include "report.h"

namespace brallo::bot {

namespace {

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string pointsText(const std::vector<int32_t>& points) {
    std::string text;
    for (int32_t p : points) text += " " + std::to_string(p);
    return text;
}

}  // namespace

int replayRecord(const BotOptions& options, std::ostream& out, std::ostream& log) {
    std::ifstream file(options.replayFile, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot read the record \"" + options.replayFile + "\"");
    // A record whose writing stopped (a full disk, a crash) plays up to its last whole tick.
    record::Recording record = record::readRecordingUpToCut(file);
    if (record.players < 1 || record.players > maxAnnouncedPlayers) {
        throw std::runtime_error("The record has " + std::to_string(record.players) +
                                 " players; a match has 1 to " +
                                 std::to_string(maxAnnouncedPlayers));
    }

    // Player 0's view, as the bot that joined first saw the match.
    game::World world;
    game::setupPlayers(world, record.players, 0);
    log << "Seed: " << record.seed << std::endl;
    world.rnd.seed(record.seed);
    std::string mapName = "map1";
    std::istringstream noConsole;
    parseConfig(record.config, world, mapName, log, noConsole);
    loadMap(options.dataDir.empty() ? defaultDataFolder().string() : options.dataDir, mapName,
            world);
    if (record.cutShort) {
        log << "The record was cut short: " << *record.cutShort << "; replaying its "
            << record.ticks.size() << " whole ticks" << std::endl;
    }
    log << "Replaying " << record.ticks.size() << " ticks of " << record.players << " players on "
        << mapName << (record.finished ? "" : " (the record has no end)") << std::endl;

    Reporter reporter(out, options.digestEvery, options.printPlayers);
    int64_t tick = 0;
    // A record of version 2 checks itself: every recorded digest and the result must come out
    // of the replay, or this build simulates the match differently from the relay that ran it.
    auto recordedDigest = record.digests.begin();
    int64_t agreedAt = 0;
    int64_t decidedAt = 0;
    std::vector<int32_t> decidedPoints;
    for (const std::vector<std::string>& commands : record.ticks) {
        if (options.ticks && tick >= *options.ticks) break;
        if (commands.size() != static_cast<std::size_t>(record.players)) {
            throw std::runtime_error("The record's tick " + std::to_string(tick + 1) + " has " +
                                     std::to_string(commands.size()) + " commands");
        }
        ++tick;
        game::step(world);
        reporter.afterStep(tick, world);
        if (decidedAt == 0 && world.decidedBy >= 0) {
            decidedAt = tick;
            for (const game::Player& p : world.players) decidedPoints.push_back(p.points);
        }
        if (recordedDigest != record.digests.end() && recordedDigest->tick == tick) {
            uint64_t mine = game::digest(world);
            if (mine != recordedDigest->digest) {
                out.flush();
                throw std::runtime_error(
                    "The replay left the recorded match at tick " + std::to_string(tick) +
                    ": digest " + hex(mine) + ", the record has " + hex(recordedDigest->digest) +
                    (agreedAt > 0 ? " (it agreed at tick " + std::to_string(agreedAt) + ")"
                                  : " (no earlier digest to compare)"));
            }
            agreedAt = tick;
            ++recordedDigest;
        }
        for (std::size_t p = 0; p < commands.size(); ++p) {
            // A dropped player is announced to the others with "___" once; applying it again in
            // later ticks changes nothing.
            const std::string& command = commands[p].empty() ? std::string("___") : commands[p];
            game::handleMessage(world, command, static_cast<int32_t>(p));
        }
    }
    reporter.summary(tick, world);
    if (record.result && record.result->tick <= tick) {
        if (decidedAt != record.result->tick || world.decidedBy != record.result->winner ||
            decidedPoints != record.result->points) {
            throw std::runtime_error("The replay left the recorded match: the record says player " +
                                     std::to_string(record.result->winner) + " won at tick " +
                                     std::to_string(record.result->tick) + " (points" +
                                     pointsText(record.result->points) + "), the replay " +
                                     (decidedAt > 0
                                          ? "has player " + std::to_string(world.decidedBy) +
                                                " win at tick " + std::to_string(decidedAt)
                                          : std::string("has no winner")));
        }
    }
    return 0;
}

}  // namespace brallo::bot
