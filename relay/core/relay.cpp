// Match gathering, the setup dialogue, lockstep ticks and drops, as a state machine over bytes.
#include "relay.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "brallo/ai/ai.h"
#include "brallo/text/escape.h"
#include "match_feed.h"
#include "record.h"

namespace brallo::relay {

namespace {

constexpr std::array<std::string_view, 5> setupQuestions = {"count?", "me?", "seed?", "config?",
                                                            "ok"};
constexpr std::size_t readyStep = setupQuestions.size();

// The kind of a drop reason, for the counters: the reasons carry details a metric must not.
std::string dropKind(std::string_view reason) {
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"protocol break", "protocol"},
        {"setup not finished", "silent"},
        {"no command within", "silent"},
        {"disconnected", "disconnected"},
        {"connection error", "connection_error"},
        {"more than", "output_overflow"},
        {"shutdown", "shutdown"},
    };
    for (auto [prefix, kind] : kinds)
        if (reason.substr(0, prefix.size()) == prefix) return std::string(kind);
    return "other";
}

// Cuts the configuration into messages of at most 255 bytes. A piece that is exactly "." would
// end the client's configuration early, so a lone trailing "." is kept with the byte before it.
std::vector<std::string_view> configPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = std::min(net::maxMessageLength, text.size() - pos);
        if (text.size() - pos - n == 1 && text.back() == '.') --n;
        pieces.push_back(text.substr(pos, n));
        pos += n;
    }
    return pieces;
}

std::string milliseconds(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

// "12.345 s" from a duration, without floating point.
std::string seconds(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(ms / 1000) + "." + fraction + " s";
}

std::string pointsText(const game::World& world) {
    std::string text;
    for (const game::Player& p : world.players) text += " " + std::to_string(p.points);
    return text;
}

// A message as a log line shows it: at most 40 bytes, other bytes as \xNN.
std::string printable(std::string_view message) {
    return text::escapeBytes(message, 40);
}

}  // namespace

struct Relay::Client {
    ClientId id = 0;
    std::uint64_t match = 0;
    std::int32_t player = 0;
    net::FrameDecoder decoder;
    std::size_t setupStep = 0;  ///< index of the next expected question; readyStep after "ok"
    bool awaiting = false;      ///< a "GoOn" went out and its command has not come back
    std::optional<Clock::time_point> timer;  ///< end of the setup's allowed silence
};

struct Relay::Match {
    std::uint64_t id = 0;
    std::uint32_t seed = 0;
    std::shared_ptr<const ConfigSet> configs;  ///< keeps `config` alive across a new set
    const MatchConfig* config = nullptr;
    std::vector<std::optional<ClientId>> slots;  ///< by player number; empty when free or gone
    /// Seats played by the relay itself from its world (their slots stay empty).
    std::vector<std::unique_ptr<ai::Ai>> bots;
    std::optional<game::World> world;  ///< the clients' world; absent for a blind configuration
    std::int64_t decidedAt = 0;        ///< tick whose step decided the match; 0 while undecided
    std::optional<Clock::time_point> fillTimer;
    std::optional<Clock::time_point> closeTimer;
    Clock::time_point startedAt;
    std::vector<ClientId> seatClient;     ///< the network client each seat had, 0 for none
    std::vector<Clock::duration> waited;  ///< per seat: summed time from "GoOn" to its command
    std::vector<std::string> drops;       ///< "player P at tick T", in drop order
    bool started = false;
    std::int64_t tick = 0;  ///< number of the last "GoOn" sent
    Clock::time_point lastGoOn;
    std::vector<std::optional<std::string>> commands;  ///< answers to the current "GoOn"
    std::vector<bool> droppedThisTick;                 ///< announced with "___" at the tick's end
    std::ofstream file;
    std::unique_ptr<RecordWriter> record;
    std::shared_ptr<MatchFeed> feed;         ///< the record text for spectators, from the start on
    std::optional<Clock::time_point> timer;  ///< when the next "GoOn" may go out
    // One deadline for the whole tick: every player's "GoOn" went out at the same moment, and a
    // timer per player would cost two tree operations per player and tick.
    std::int32_t awaiting = 0;  ///< players whose command for this tick is missing
    std::optional<Clock::time_point> commandsTimer;

    bool hasClients() const {
        return std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
    }
    bool isBot(std::size_t seat) const { return bots[seat] != nullptr; }
    /// The first seat neither a client nor a bot holds; slots.size() when full.
    std::size_t freeSeat() const {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (!slots[i] && !isBot(i)) return i;
        return slots.size();
    }
};

Relay::Relay(RelaySettings settings, Log log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      spectators_(settings_.spectators, log_, outgoing_) {
    if (settings_.players < 1) throw std::invalid_argument("a match needs at least one player");
    if (!settings_.configs) throw std::invalid_argument("no configuration to play");
}

void Relay::setConfigs(std::shared_ptr<const ConfigSet> configs) {
    if (!configs) throw std::invalid_argument("no configuration to play");
    settings_.configs = std::move(configs);
}

Relay::~Relay() = default;

std::vector<MatchView> Relay::matchViews() const {
    std::vector<MatchView> views;
    views.reserve(matches_.size());
    for (const auto& [id, match] : matches_) {
        MatchView view;
        view.id = id;
        view.map = match->config->mapName;
        view.started = match->started;
        view.tick = match->tick;
        view.slots = match->slots;
        view.spectators = spectators_.watching(id);
        for (const auto& slot : match->slots)
            if (slot && clients_.at(*slot)->awaiting) view.awaited.push_back(*slot);
        if (match->world) {
            for (const game::Player& p : match->world->players) view.points.push_back(p.points);
            if (match->decidedAt > 0) view.winner = match->world->decidedBy;
        }
        view.decidedAt = match->decidedAt;
        views.push_back(std::move(view));
    }
    return views;
}

ClientId Relay::connect(Clock::time_point now, const std::string& peer) {
    Match* match = nullptr;
    for (auto& [id, m] : matches_) {
        if (!m->started && m->freeSeat() < m->slots.size()) {
            match = m.get();
            break;
        }
    }
    bool fresh = match == nullptr;
    if (fresh) {
        auto made = std::make_unique<Match>();
        made->id = nextMatch_++;
        made->seed = settings_.seed ? *settings_.seed : randomDevice_();
        made->configs = settings_.configs;
        made->config = &made->configs->forMatch(made->id - 1);
        made->slots.resize(static_cast<std::size_t>(settings_.players));
        made->bots.resize(made->slots.size());
        made->seatClient.assign(made->slots.size(), 0);
        made->waited.assign(made->slots.size(), Clock::duration::zero());
        match = made.get();
        matches_.emplace(made->id, std::move(made));
    }
    auto client = std::make_unique<Client>();
    client->id = nextClient_++;
    client->match = match->id;
    client->player = static_cast<std::int32_t>(match->freeSeat());
    match->slots[static_cast<std::size_t>(client->player)] = client->id;
    setClientTimer(*client, now + settings_.timeout);
    log_("client " + std::to_string(client->id) + " joined match " + std::to_string(match->id) +
         " as player " + std::to_string(client->player) + (peer.empty() ? "" : " from " + peer));
    ClientId id = client->id;
    clients_.emplace(id, std::move(client));
    if (fresh && settings_.fillBotsAfter) {
        if (settings_.fillBotsAfter->count() == 0) {
            fillBots(*match, now);
        } else {
            setTimer(match->fillTimer, TimerKind::fill, match->id, now + *settings_.fillBotsAfter);
        }
    }
    return id;
}

// Bots are ready from the moment they take their seats.
bool Relay::everyoneReady(const Match& match) const {
    for (std::size_t i = 0; i < match.slots.size(); ++i) {
        if (match.isBot(i)) continue;
        if (!match.slots[i] || clients_.at(*match.slots[i])->setupStep != readyStep) return false;
    }
    return true;
}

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
    if (seats.empty()) return;
    log_("match " + std::to_string(match.id) + ": in-process bots in seats" + seats);
    if (everyoneReady(match)) startMatch(match, now);
}

void Relay::receive(ClientId id, std::string_view bytes, Clock::time_point now) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->second->decoder.feed(bytes);
    // Each message may drop the client, so look it up again before reading the next one.
    while ((it = clients_.find(id)) != clients_.end()) {
        auto message = it->second->decoder.next();
        if (!message) break;
        handleMessage(*it->second, *message, now);
    }
}

void Relay::handleMessage(Client& client, const std::string& message, Clock::time_point now) {
    Match& match = *matches_.at(client.match);
    if (!match.started) {
        if (client.setupStep == readyStep) {
            drop(client.id,
                 "protocol break: \"" + printable(message) +
                     "\" while waiting for the match to start",
                 now);
            return;
        }
        if (message != setupQuestions[client.setupStep]) {
            drop(client.id,
                 "protocol break: expected \"" + std::string(setupQuestions[client.setupStep]) +
                     "\", got \"" + printable(message) + "\"",
                 now);
            return;
        }
        std::string answer;
        switch (client.setupStep++) {
            case 0:
                net::appendFrame(answer, std::to_string(settings_.players));
                break;
            case 1:
                net::appendFrame(answer, std::to_string(client.player));
                break;
            case 2:
                net::appendFrame(answer, std::to_string(match.seed));
                break;
            case 3:
                for (auto piece : configPieces(match.config->text)) net::appendFrame(answer, piece);
                net::appendFrame(answer, ".");
                break;
            default:
                break;  // "ok" has no answer
        }
        if (!answer.empty()) send(client.id, std::move(answer));
        if (client.setupStep == readyStep) {
            setClientTimer(client, std::nullopt);
            if (everyoneReady(match)) startMatch(match, now);
        }
        return;
    }
    if (!client.awaiting) {
        drop(client.id, "protocol break: \"" + printable(message) + "\" out of turn", now);
        return;
    }
    if (message.size() != 3) {
        drop(client.id, "protocol break: command \"" + printable(message) + "\" is not 3 bytes",
             now);
        return;
    }
    client.awaiting = false;
    --match.awaiting;
    match.commands[static_cast<std::size_t>(client.player)] = message;
    match.waited[static_cast<std::size_t>(client.player)] += now - match.lastGoOn;
    tryCompleteTick(match, now);
}

void Relay::drop(ClientId id, const std::string& reason, Clock::time_point now) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    Match& match = *matches_.at(client.match);
    auto player = static_cast<std::size_t>(client.player);
    setClientTimer(client, std::nullopt);
    if (client.awaiting) --match.awaiting;
    outgoing_.push_back({id, {}, true});
    match.slots[player].reset();
    std::string who = "match " + std::to_string(match.id) + ": player " + std::to_string(player) +
                      " (client " + std::to_string(id) + ")";
    clients_.erase(it);
    ++counters_.drops[dropKind(reason)];

    if (!match.started) {
        log_(who + " left before the start, number freed: " + reason);
        if (!match.hasClients()) {
            log_("match " + std::to_string(match.id) + " closed before the start");
            forgetMatch(match);
        }
        return;
    }
    log_(who + " dropped at tick " + std::to_string(match.tick) + ": " + reason);
    match.drops.push_back("player " + std::to_string(player) + " at tick " +
                          std::to_string(match.tick));
    match.commands[player].reset();
    match.droppedThisTick[player] = true;
    if (!match.hasClients()) {
        bool bots = std::any_of(match.bots.begin(), match.bots.end(),
                                [](const auto& bot) { return bot != nullptr; });
        finishMatch(match, bots ? ", its last network client gone" : "");
        forgetMatch(match);
        return;
    }
    tryCompleteTick(match, now);
}

void Relay::advance(Clock::time_point now) {
    spectators_.advance(now);
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto [kind, id] = timers_.begin()->second;
        timers_.erase(timers_.begin());
        if (kind == TimerKind::match) {
            auto it = matches_.find(id);
            if (it == matches_.end()) continue;
            it->second->timer.reset();
            tryCompleteTick(*it->second, now);
        } else if (kind == TimerKind::fill) {
            auto it = matches_.find(id);
            if (it == matches_.end()) continue;
            it->second->fillTimer.reset();
            fillBots(*it->second, now);
        } else if (kind == TimerKind::close) {
            auto it = matches_.find(id);
            if (it == matches_.end()) continue;
            it->second->closeTimer.reset();
            closeMatch(*it->second,
                       " (closed " + milliseconds(*settings_.endAfterWin) + " after the decision)");
        } else if (kind == TimerKind::commands) {
            auto it = matches_.find(id);
            if (it == matches_.end()) continue;
            it->second->commandsTimer.reset();
            dropSilentPlayers(*it->second, now);
        } else {
            auto it = clients_.find(id);
            if (it == clients_.end()) continue;
            it->second->timer.reset();
            drop(id, "setup not finished within " + milliseconds(settings_.timeout), now);
        }
    }
}

std::optional<Clock::time_point> Relay::nextDeadline() const {
    std::optional<Clock::time_point> next = spectators_.nextDeadline();
    if (!timers_.empty() && (!next || timers_.begin()->first < *next))
        next = timers_.begin()->first;
    return next;
}

ClientId Relay::connectSpectator(Clock::time_point now, const std::string& peer) {
    std::string list;
    std::size_t count = 0;
    for (const auto& [id, match] : matches_) {
        if (!match->started || !match->feed) continue;
        const std::string& map = match->config->mapName;
        list += "match " + std::to_string(id) + " map " + (map.empty() ? "-" : map) + " players " +
                std::to_string(match->slots.size()) + " tick " +
                std::to_string(match->feed->visibleTick()) + " points" +
                (match->world ? pointsText(*match->world) : std::string(" -")) + "\n";
        ++count;
    }
    list += "matches " + std::to_string(count) + "\n";
    ClientId id = nextClient_++;
    spectators_.connect(id, list, peer, now);
    return id;
}

void Relay::receiveSpectator(ClientId spectator, std::string_view bytes, Clock::time_point now) {
    spectators_.receive(spectator, bytes, now);
}

void Relay::spectatorDrained(ClientId spectator, Clock::time_point now) {
    spectators_.drained(spectator, now);
}

void Relay::dropSpectator(ClientId spectator, const std::string& reason) {
    spectators_.drop(spectator, reason);
}

void Relay::shutdown() {
    for (auto& [id, client] : clients_) outgoing_.push_back({id, {}, true});
    for (auto& [id, match] : matches_) {
        if (match->started) finishMatch(*match, " (server shutting down)");
    }
    spectators_.shutdown();
    clients_.clear();
    matches_.clear();
    timers_.clear();
}

std::vector<Outgoing> Relay::takeOutgoing() {
    return std::exchange(outgoing_, {});
}

void Relay::takeOutgoing(std::vector<Outgoing>& into) {
    into.clear();
    into.swap(outgoing_);
}

void Relay::startMatch(Match& match, Clock::time_point now) {
    match.started = true;
    ++counters_.matchesStarted;
    match.startedAt = now;
    setTimer(match.fillTimer, TimerKind::fill, match.id, std::nullopt);
    match.commands.assign(match.slots.size(), std::nullopt);
    match.droppedThisTick.assign(match.slots.size(), false);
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
    openRecord(match);
    match.feed = std::make_shared<MatchFeed>(
        static_cast<std::int32_t>(match.slots.size()), match.seed, match.config->text,
        settings_.spectators.delayTicks, settings_.spectators.history, settings_.spectators.spill);
    spectators_.started(match.id, match.feed);
    for (auto& slot : match.slots) {
        if (!slot) continue;
        std::string bytes;
        net::appendFrame(bytes, "GoOn");
        send(*slot, std::move(bytes));
    }
    sendGoOn(match, now);
}

// Marks the "GoOn" of the next tick as sent; startMatch and completeTick queue the bytes.
void Relay::sendGoOn(Match& match, Clock::time_point now) {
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
    if (!match.started || match.awaiting > 0) return;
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
    if (settings_.digestEvery > 0 && match.tick % settings_.digestEvery == 0) {
        std::uint64_t value = game::digest(world);
        if (match.record) match.record->digest(value);
        match.feed->record().digest(value);
    }
    if (match.decidedAt == 0 && world.decidedBy >= 0) {
        match.decidedAt = match.tick;
        ++counters_.matchesDecided;
        log_("match " + std::to_string(match.id) + " decided at tick " +
             std::to_string(match.tick) + ": player " + std::to_string(world.decidedBy) +
             " wins, points" + pointsText(world));
        std::vector<std::int32_t> points;
        for (const game::Player& p : world.players) points.push_back(p.points);
        if (match.record) match.record->result(world.decidedBy, points);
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

void Relay::completeTick(Match& match, Clock::time_point now) {
    if (match.record) match.record->tick(match.commands);
    match.feed->record().tick(match.commands);
    if (match.world) stepWorld(match, now);
    match.feed->tickDone();
    spectators_.advanced(match.id);
    for (std::size_t to = 0; to < match.slots.size(); ++to) {
        if (!match.slots[to]) continue;
        std::string bytes;
        for (std::size_t from = 0; from < match.slots.size(); ++from) {
            if (from == to) continue;
            if (match.commands[from]) {
                net::appendFrame(bytes, std::to_string(from));
                net::appendFrame(bytes, *match.commands[from]);
            } else if (match.droppedThisTick[from]) {
                net::appendFrame(bytes, std::to_string(from));
                net::appendFrame(bytes, "___");
            }
        }
        net::appendFrame(bytes, "GoOn");
        send(*match.slots[to], std::move(bytes));
    }
    sendGoOn(match, now);
}

// Logs the end and closes the record; the caller forgets the match.
void Relay::finishMatch(Match& match, const std::string& how) {
    ++counters_.matchesEnded;
    std::int64_t completed = match.tick > 0 ? match.tick - 1 : 0;
    std::string name = "match " + std::to_string(match.id);
    log_(name + " ended after " + std::to_string(completed) + " ticks" + how);
    if (match.record) match.record->end();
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
    std::string waited = "-";
    if (slowest < match.waited.size()) {
        waited = "client " + std::to_string(match.seatClient[slowest]) + " (player " +
                 std::to_string(slowest) + "), " + seconds(match.waited[slowest]) + " in all";
    }
    log_(name + " summary: " + std::to_string(completed) + " ticks in " + seconds(played) + ", " +
         rate + " ticks/s; result " + result + points + "; drops " +
         (drops.empty() ? std::string("none") : drops) + "; waited longest for " + waited);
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
    setMatchTimer(match, std::nullopt);
    setCommandsTimer(match, std::nullopt);
    setTimer(match.fillTimer, TimerKind::fill, match.id, std::nullopt);
    setTimer(match.closeTimer, TimerKind::close, match.id, std::nullopt);
    matches_.erase(match.id);
}

void Relay::setTimer(std::optional<Clock::time_point>& slot, TimerKind kind, std::uint64_t id,
                     std::optional<Clock::time_point> when) {
    if (slot) timers_.erase({*slot, {kind, id}});
    slot = when;
    if (when) timers_.insert({*when, {kind, id}});
}

void Relay::send(ClientId client, std::string bytes) {
    outgoing_.push_back({client, std::move(bytes), false});
}

void Relay::setClientTimer(Client& client, std::optional<Clock::time_point> when) {
    if (client.timer) timers_.erase({*client.timer, {TimerKind::client, client.id}});
    client.timer = when;
    if (when) timers_.insert({*when, {TimerKind::client, client.id}});
}

void Relay::setMatchTimer(Match& match, std::optional<Clock::time_point> when) {
    if (match.timer) timers_.erase({*match.timer, {TimerKind::match, match.id}});
    match.timer = when;
    if (when) timers_.insert({*when, {TimerKind::match, match.id}});
}

void Relay::setCommandsTimer(Match& match, std::optional<Clock::time_point> when) {
    if (match.commandsTimer) timers_.erase({*match.commandsTimer, {TimerKind::commands, match.id}});
    match.commandsTimer = when;
    if (when) timers_.insert({*when, {TimerKind::commands, match.id}});
}

void Relay::openRecord(Match& match) {
    if (settings_.recordDir.empty()) return;
    std::time_t wall = std::time(nullptr);
    std::tm local{};
    localtime_r(&wall, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string path = settings_.recordDir + "/match-" + stamp + "-" + std::to_string(::getpid()) +
                       "-" + std::to_string(match.id) + ".txt";
    match.file.open(path, std::ios::binary | std::ios::trunc);
    if (!match.file) {
        log_("match " + std::to_string(match.id) + ": cannot write record " + path);
        return;
    }
    match.record = std::make_unique<RecordWriter>(match.file);
    match.record->header(static_cast<std::int32_t>(match.slots.size()), match.seed,
                         match.config->text);
    log_("match " + std::to_string(match.id) + " recorded in " + path);
}

}  // namespace brallo::relay
