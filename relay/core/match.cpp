// A started match: the start, the lockstep ticks (commands in, the step of the relay's world,
// commands out), the in-process bots, the decision and the end with its summary line.
#include <algorithm>

#include "brallo/ai/ai.h"
#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

using detail::milliseconds;
using detail::pointsText;

namespace {

// "12.345 s" from a duration, without floating point.
std::string seconds(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(ms / 1000) + "." + fraction + " s";
}

}  // namespace

// Only ready clients hold seats, and bots are ready from the moment they take theirs.
bool Relay::everyoneReady(const Match& match) const {
    return match.freeSeat() == match.slots.size();
}

// Every seat no ready client holds gets a bot, and the match starts; clients still in setup on
// it move on as when ready clients complete a match.
void Relay::fillBots(Match& match, Clock::time_point now) {
    if (match.started || !match.hasClients()) return;
    if (!match.config->mapText) {
        log_("match " + std::to_string(match.id) +
             ": no in-process bots for a configuration played without a world");
        return;
    }
    std::string seats;
    for (std::size_t seat = match.freeSeat(); seat < match.slots.size(); seat = match.freeSeat()) {
        match.bots[seat] = std::make_unique<ai::Ai>();
        seats += " " + std::to_string(seat);
    }
    if (!seats.empty())
        log_("match " + std::to_string(match.id) + ": in-process bots in seats" + seats);
    if (everyoneReady(match)) startMatch(match, now);
}

void Relay::startMatch(Match& match, Clock::time_point now) {
    match.started = true;
    ++counters_.matchesStarted;
    match.startedAt = now;
    setTimer(match.fillTimer, TimerKind::fill, match.id, std::nullopt);
    // Clients still in setup on this match know its seed and their number: they go on to the
    // next forming match with that seed.
    for (ClientId id : match.claimants) {
        Client& client = *clients_.at(id);
        moveClaimant(client, successor(match, client.player, now),
                     "match " + std::to_string(match.id) + " started without it");
    }
    match.claimants.clear();
    match.claims.clear();
    match.commands.assign(match.slots.size(), std::nullopt);
    match.droppedThisTick.assign(match.slots.size(), false);
    match.heldUntil.assign(match.slots.size(), std::nullopt);
    for (std::size_t i = 0; i < match.slots.size(); ++i)
        if (match.slots[i]) match.seatClient[i] = *match.slots[i];
    const MatchConfig& config = *match.config;
    log_("match " + std::to_string(match.id) + " started: " + std::to_string(match.slots.size()) +
         " players, seed " + std::to_string(match.seed) + ", map " +
         (config.mapName.empty() ? std::string("(unchecked)") : config.mapName) + " from " +
         config.source);
    // The configuration was applied once at start, so this only fails if the set was built
    // unchecked; the match then plays on without a world.
    if (config.mapText) {
        try {
            match.world =
                makeMatchWorld(config, static_cast<std::int32_t>(match.slots.size()), match.seed);
        } catch (const std::exception& e) {
            log_("match " + std::to_string(match.id) + ": no world: " + e.what());
        }
    }
    const bool fast = startFast(match, now);  // fast protocol hook: "mode ..." goes out first
    startPeople(match, now);                  // people hook: the names, after "mode fast"
    openRecord(match);
    match.feed = std::make_shared<MatchFeed>(
        static_cast<std::int32_t>(match.slots.size()), match.seed, match.config->text,
        settings_.spectators.delayTicks, settings_.spectators.history, settings_.spectators.spill,
        match.people ? record::recordVersionPeople : record::recordVersion);
    if (match.people) writeNames(match, match.feed->record());
    spectators_.started(match.id, match.feed);
    if (fast) return;  // the relay's clock runs the ticks from here
    for (auto& slot : match.slots) {
        if (!slot) continue;
        std::string bytes;
        frame::appendFrame(bytes, "GoOn");
        send(*slot, std::move(bytes));
    }
    sendGoOn(match, now);
}

// Counts the tick that just went out and opens the next one.
void Relay::countTick(Match& match, Clock::time_point now) {
    if (match.tick > 0) {
        auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now - match.lastGoOn).count();
        auto bucket = std::lower_bound(RelayCounters::goOnBounds.begin(),
                                       RelayCounters::goOnBounds.end(), micros) -
                      RelayCounters::goOnBounds.begin();
        ++counters_.goOnBuckets[static_cast<std::size_t>(bucket)];
        ++counters_.goOnCount;
        counters_.goOnMicros += static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0));
    }
    ++counters_.ticks;
    ++match.tick;
    match.lastGoOn = now;
}

// Marks the "GoOn" of the next tick as sent; startMatch and completeTick queue the bytes.
void Relay::sendGoOn(Match& match, Clock::time_point now) {
    countTick(match, now);
    std::fill(match.commands.begin(), match.commands.end(), std::nullopt);
    std::fill(match.droppedThisTick.begin(), match.droppedThisTick.end(), false);
    match.awaiting = 0;
    for (auto& slot : match.slots) {
        if (!slot) continue;
        clients_.at(*slot)->awaiting = true;
        ++match.awaiting;
    }
    // A bot answers at once from the world every client holds before this tick's step.
    if (match.world) {
        for (std::size_t seat = 0; seat < match.bots.size(); ++seat)
            if (match.isBot(seat))
                match.commands[seat] =
                    match.bots[seat]->command(*match.world, static_cast<std::int32_t>(seat));
    }
    setCommandsTimer(match, now + settings_.timeout);
}

// The players of a match that have not answered its "GoOn" in time, in the order they joined.
void Relay::dropSilentPlayers(Match& match, Clock::time_point now) {
    std::vector<ClientId> silent;
    for (auto& slot : match.slots)
        if (slot && clients_.at(*slot)->awaiting) silent.push_back(*slot);
    std::sort(silent.begin(), silent.end());
    for (ClientId id : silent)
        drop(id, "no command within " + milliseconds(settings_.timeout) + " after GoOn", now);
}

void Relay::tryCompleteTick(Match& match, Clock::time_point now) {
    if (!match.started || match.fast || match.awaiting > 0) return;
    // Every command is in; never start the next tick before --tick-ms have passed.
    Clock::time_point due = match.lastGoOn + settings_.tick;
    if (now < due) {
        setMatchTimer(match, due);
        return;
    }
    setMatchTimer(match, std::nullopt);
    completeTick(match, now);
}

// The tick as every client plays it: the step, then each player's command in player order, "___"
// once for a player dropped in this tick.
void Relay::stepWorld(Match& match, Clock::time_point now) {
    game::World& world = *match.world;
    game::step(world);
    const bool recorded = settings_.digestEvery > 0 && match.tick % settings_.digestEvery == 0;
    // fast protocol hook: the clients' digest reports are compared with these.
    const bool compared = match.fast && match.tick % fast::digestPeriod == 0;
    if (recorded || compared) {
        std::uint64_t value = game::digest(world);
        if (compared) match.fast->digest(match.tick, value);
        if (recorded) {
            if (match.record && !match.record->digest(value)) recordFailed(match);
            match.feed->record().digest(value);
        }
    }
    if (match.decidedAt == 0 && world.decidedBy >= 0) {
        match.decidedAt = match.tick;
        ++counters_.matchesDecided;
        log_("match " + std::to_string(match.id) + " decided at tick " +
             std::to_string(match.tick) + ": player " + std::to_string(world.decidedBy) +
             " wins, points" + pointsText(world));
        std::vector<std::int32_t> points;
        for (const game::Player& p : world.players) points.push_back(p.points);
        if (match.record && !match.record->result(world.decidedBy, points)) recordFailed(match);
        match.feed->record().result(world.decidedBy, points);
        if (settings_.endAfterWin)
            setTimer(match.closeTimer, TimerKind::close, match.id, now + *settings_.endAfterWin);
    }
    static const std::string idle = "___";
    for (std::size_t p = 0; p < match.slots.size(); ++p) {
        const std::string* command = match.commands[p]          ? &*match.commands[p]
                                     : match.droppedThisTick[p] ? &idle
                                                                : nullptr;
        if (command) game::handleMessage(world, *command, static_cast<std::int32_t>(p));
    }
}

// The tick's commands (match.commands) become the match: its record, its world, its spectators.
void Relay::commitTick(Match& match, Clock::time_point now) {
    if (match.record && !match.record->tick(match.commands)) recordFailed(match);
    match.feed->record().tick(match.commands);
    if (match.world) stepWorld(match, now);
    match.feed->tickDone();
    spectators_.advanced(match.id);
}

void Relay::completeTick(Match& match, Clock::time_point now) {
    commitTick(match, now);
    for (std::size_t to = 0; to < match.slots.size(); ++to) {
        if (!match.slots[to]) continue;
        std::string bytes;
        for (std::size_t from = 0; from < match.slots.size(); ++from) {
            if (from == to) continue;
            if (match.commands[from]) {
                frame::appendFrame(bytes, std::to_string(from));
                frame::appendFrame(bytes, *match.commands[from]);
            } else if (match.droppedThisTick[from]) {
                frame::appendFrame(bytes, std::to_string(from));
                frame::appendFrame(bytes, "___");
            }
        }
        frame::appendFrame(bytes, "GoOn");
        send(*match.slots[to], std::move(bytes));
    }
    sendGoOn(match, now);
}

// Closes the record and logs the end; the caller forgets the match.
void Relay::finishMatch(Match& match, const std::string& how) {
    if (match.record && !match.record->end()) recordFailed(match);
    ++counters_.matchesEnded;
    std::int64_t completed = match.tick > 0 ? match.tick - 1 : 0;
    std::string name = "match " + std::to_string(match.id);
    std::string record;
    if (match.recordCutAfter)
        record = " (record cut short after tick " + std::to_string(*match.recordCutAfter) + ")";
    log_(name + " ended after " + std::to_string(completed) + " ticks" + record + how);
    if (match.feed) {
        match.feed->record().end();
        match.feed->ended();
        spectators_.ended(match.id);
    }

    // The summary: pace, result, drops and the seat the relay waited for most.
    Clock::duration played = match.lastGoOn - match.startedAt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(played).count();
    std::string rate =
        ms > 0 ? std::to_string(completed * 1000 / ms) + "." +
                     std::to_string(1000 + (completed * 1000000 / ms) % 1000).substr(1, 1)
               : std::string("-");
    std::string result = "undecided";
    if (!match.world) {
        result = "unknown (no world)";
    } else if (match.decidedAt > 0) {
        result = "player " + std::to_string(match.world->decidedBy) + " won at tick " +
                 std::to_string(match.decidedAt);
    }
    std::string points = match.world ? ", final points" + pointsText(*match.world) : "";
    std::string drops;
    for (const std::string& d : match.drops) drops += (drops.empty() ? "" : ", ") + d;
    std::size_t slowest = match.waited.size();
    for (std::size_t i = 0; i < match.waited.size(); ++i)
        if (match.seatClient[i] != 0 &&
            (slowest == match.waited.size() || match.waited[i] > match.waited[slowest]))
            slowest = i;
    std::string waited = match.fast ? "no one (fast protocol)" : "-";
    if (slowest < match.waited.size() && !match.fast) {
        waited = "client " + std::to_string(match.seatClient[slowest]) + " (player " +
                 std::to_string(slowest) + "), " + seconds(match.waited[slowest]) + " in all";
    }
    log_(name + " summary: " + std::to_string(completed) + " ticks in " + seconds(played) + ", " +
         rate + " ticks/s; result " + result + points + "; drops " +
         (drops.empty() ? std::string("none") : drops) + "; waited longest for " + waited + record);
}

// Closes every client of a started match and forgets it, as the decision's timer asks.
void Relay::closeMatch(Match& match, const std::string& how) {
    for (auto& slot : match.slots) {
        if (!slot) continue;
        setClientTimer(*clients_.at(*slot), std::nullopt);
        outgoing_.push_back({*slot, {}, true});
        clients_.erase(*slot);
        slot.reset();
    }
    finishMatch(match, how);
    forgetMatch(match);
}

void Relay::forgetMatch(Match& match) {
    seatTokens_.spendMatch(match.id, "its match has ended");  // rejoin hook
    setMatchTimer(match, std::nullopt);
    setCommandsTimer(match, std::nullopt);
    setTimer(match.fillTimer, TimerKind::fill, match.id, std::nullopt);
    setTimer(match.closeTimer, TimerKind::close, match.id, std::nullopt);
    matches_.erase(match.id);
}

}  // namespace brallo::relay
