/*
 * Replays a record's commands through the game simulation. The constructor builds the tick-0 world
 * from the record's seed, configuration and map text, then passes each tick to append. append
 * stores three command bytes per player in commands_, plays the tick on head_, notes kills and the
 * decision, and keeps a copy every snapshotEvery_ ticks. at and advance rebuild any tick from
 * those copies by replaying commands_ through playTick.
 */
#include "brallo/playback/playback.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "brallo/content/config.h"
#include "brallo/content/mapname.h"
#include "brallo/content/maptext.h"
#include "brallo/draw/camera.h"
#include "brallo/session/protocol.h"

namespace brallo::playback {

// The digits are filled from the right, four bits at a time, so 255 gives "00000000000000ff".
std::string digestHex(uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
    return text;
}

// snapshotEvery is raised to at least 1 because append, at and advance divide by it.
Playback::Playback(const record::Recording& record, const std::string& dataDir,
                   int64_t snapshotEvery)
    : players_(record.players),
      snapshotEvery_(std::max<int64_t>(1, snapshotEvery)),
      names_(record.names),
      chat_(record.chat) {
    if (players_ < 1 || players_ > maxAnnouncedPlayers) {
        throw std::runtime_error("The record has " + std::to_string(players_) +
                                 " players; a match has 1 to " +
                                 std::to_string(maxAnnouncedPlayers));
    }
    State start;
    game::setupPlayers(start.world, players_, 0);
    start.world.rnd.seed(record.seed);
    std::ostringstream configLines;
    std::istringstream noConsole;
    parseConfig(record.config, start.world, mapName_, configLines, noConsole);
    // The map name comes from the record and names the map text and the pictures: the same
    // plain-file-name rule as everywhere (the configuration reader checks it too; this keeps
    // it so whatever reads the configuration).
    try {
        checkMapName(mapName_);
    } catch (const MapNameError& e) {
        throw std::runtime_error(std::string("The record's configuration: ") + e.what());
    }
    // "data" becomes "data/" and "data/" stays as it is. An empty dataDir leaves the path
    // "maps/<map>.txt" relative to the working directory.
    const std::string folder = dataDir.empty() || dataDir.back() == '/' ? dataDir : dataDir + "/";
    applyMapText(readFileBytes(folder + "maps/" + mapName_ + ".txt"), start.world, bgColor_);
    start.cams.resize(static_cast<std::size_t>(players_));
    for (std::size_t p = 0; p < start.cams.size(); ++p)
        adjustCam(start.cams[p], start.world.players[p]);

    head_ = start;
    snapshots_.push_back(std::move(start));

    commands_.reserve(record.ticks.size() * static_cast<std::size_t>(players_) * 3);
    std::size_t nextDigest = 0;
    for (const std::vector<std::string>& tick : record.ticks) {
        std::optional<uint64_t> digest;
        // Digests are paired in order: the next unused one applies only when its tick is the one
        // about to be played. Ticks without a digest line play unchecked.
        if (nextDigest < record.digests.size() && record.digests[nextDigest].tick == lastTick_ + 1)
            digest = record.digests[nextDigest++].digest;
        if (!append(tick, digest)) break;
    }
    if (record.result) checkResult(*record.result);
}

bool Playback::append(const std::vector<std::string>& commands, std::optional<uint64_t> digest) {
    // Once a tick is refused, the playback stops for good and every later append returns false.
    if (problem_) return false;
    if (commands.size() != static_cast<std::size_t>(players_)) {
        throw std::runtime_error("The record's tick " + std::to_string(lastTick_ + 1) + " has " +
                                 std::to_string(commands.size()) + " commands");
    }
    for (const std::string& command : commands) {
        // A dropped player was announced to the others with "___" once; applying it again in
        // later ticks changes nothing.
        const std::string_view c = command.empty() ? std::string_view("___") : command;
        if (c.size() != 3) {
            throw std::runtime_error("The record's tick " + std::to_string(lastTick_ + 1) +
                                     " has a command of " + std::to_string(c.size()) + " bytes");
        }
        // The bytes go in before the tick is played, because playTick reads this tick at
        // state.tick*players*3 and head_.tick equals lastTick_. With 2 players and lastTick_ 4,
        // they are bytes 24 to 29.
        commands_.insert(commands_.end(), c.begin(), c.end());
    }

    // Play the tick: note kills and the decision, keep a copy every K ticks.
    State& state = head_;
    std::vector<int32_t>& pointsBefore = pointsBefore_;
    pointsBefore.resize(static_cast<std::size_t>(players_));
    for (std::size_t p = 0; p < pointsBefore.size(); ++p)
        pointsBefore[p] = state.world.players[p].points;
    const bool decidedBefore = state.world.endState != game::EndState::none;
    uint64_t played = 0;
    try {
        playTick(state, digest ? &played : nullptr);
    } catch (const game::GameError& e) {
        problem_ = "tick " + std::to_string(lastTick_ + 1) + " cannot be played: " + e.what();
        return false;
    }
    // On a mismatch lastTick_ does not move, so at() and advance() never reach the tick whose
    // world differs. head_ is left one tick ahead, but nothing plays it again.
    if (digest && played != *digest) {
        problem_ = "the digest of tick " + std::to_string(state.tick) +
                   " differs from the record's (recorded " + digestHex(*digest) + ", played " +
                   digestHex(played) +
                   "): this build does not play the match as the relay did; shown up to tick " +
                   std::to_string(lastTick_);
        return false;  // this tick's world is not trusted: the playback ends before it
    }
    std::optional<int32_t> winner;
    for (std::size_t p = 0; p < pointsBefore.size(); ++p) {
        const int32_t now = state.world.players[p].points;
        // Points only grow by kills; several in one tick give several marks.
        for (int64_t k = pointsBefore[p]; k < now; ++k) {
            events_.push_back({Event::Kind::kill, state.tick, static_cast<int32_t>(p)});
        }
        // The winner is the lowest-indexed player who scored this tick and reached winPoints. When
        // there is none, the decision event below carries -1.
        if (!winner && now > pointsBefore[p] && now == state.world.winPoints) {
            winner = static_cast<int32_t>(p);
        }
    }
    // A decision event is made only on the change from undecided to decided. A world that stays
    // decided adds no more.
    if (!decidedBefore && state.world.endState != game::EndState::none) {
        events_.push_back({Event::Kind::decision, state.tick, winner.value_or(-1)});
    }
    // Copies are added at ticks K, 2K, ... in order, so snapshots_[n] is tick n*K, the index that
    // at() computes.
    if (state.tick % snapshotEvery_ == 0) snapshots_.push_back(state);
    lastTick_ = state.tick;
    return true;
}

bool Playback::checkResult(const record::RecordedResult& result) {
    // A result whose tick has not been played yet (a live match) is not checked. It reports
    // success unless the playback has already failed.
    if (problem_ || result.tick > lastTick_) return !problem_;
    const std::optional<Event> played = decision();
    if (played && played->tick == result.tick && played->player == result.winner) return true;
    problem_ = "the record's result (tick " + std::to_string(result.tick) + ", winner " +
               std::to_string(result.winner) + ") differs from the match played (" +
               (played ? "tick " + std::to_string(played->tick) + ", winner " +
                             std::to_string(played->player)
                       : std::string("undecided")) +
               ")";
    return false;
}

std::optional<Event> Playback::decision() const {
    for (const Event& e : events_) {
        if (e.kind == Event::Kind::decision) return e;
    }
    return std::nullopt;
}

void Playback::playTick(State& state, uint64_t* afterStep) const {
    // Tick state.tick+1 is being played, and its bytes follow the state.tick earlier ticks, three
    // bytes per player each.
    const std::size_t first =
        static_cast<std::size_t>(state.tick) * static_cast<std::size_t>(players_) * 3;
    game::step(state.world);
    if (afterStep != nullptr) *afterStep = game::digest(state.world);
    for (int32_t p = 0; p < players_; ++p) {
        game::handleMessage(
            state.world, std::string_view(&commands_[first + static_cast<std::size_t>(p) * 3], 3),
            p);
    }
    ++state.tick;
    // The clients move their cameras once per pass, and positions change only in the step.
    for (std::size_t p = 0; p < state.cams.size(); ++p)
        adjustCam(state.cams[p], state.world.players[p]);
}

State Playback::at(int64_t tick) const {
    tick = std::clamp<int64_t>(tick, 0, lastTick_);
    // With K 256 and tick 700, this copies snapshots_[2] (tick 512) and plays 188 ticks. The min
    // keeps the index within the copies kept.
    State state = snapshots_[static_cast<std::size_t>(
        std::min<int64_t>(tick / snapshotEvery_, static_cast<int64_t>(snapshots_.size()) - 1))];
    advance(state, tick);
    return state;
}

void Playback::advance(State& state, int64_t tick) const {
    tick = std::clamp<int64_t>(tick, 0, lastTick_);
    if (tick < state.tick) {
        state = at(tick);
        return;
    }
    // A long way forward starts from the nearest kept copy rather than stepping all of it.
    if (tick - state.tick > snapshotEvery_) {
        const auto nearest = static_cast<std::size_t>(tick / snapshotEvery_);
        // A state at tick 10 going to 600 with K 256 jumps to the copy at 512 and plays 88 ticks.
        // A state already past that copy keeps its own world.
        if (nearest < snapshots_.size() && snapshots_[nearest].tick > state.tick) {
            state = snapshots_[nearest];
        }
    }
    while (state.tick < tick) playTick(state);
}

void Playback::viewAs(game::World& world, int32_t player) const {
    world.myself = player;
    // An undecided world keeps its endState, and a decided one without a decision event is shown
    // as lost.
    if (world.endState == game::EndState::none) return;
    const std::optional<Event> decided = decision();
    world.endState =
        decided && decided->player == player ? game::EndState::win : game::EndState::lose;
}

}  // namespace brallo::playback
