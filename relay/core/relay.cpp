// The relay's state machine over bytes: construction, the entry points the server calls
// (connect, receive, drop, advance, the spectators'), the timers, and the setup and command
// messages handed on to the lobby (lobby.cpp), the match (match.cpp) and a fast match
// (relay_fast.cpp). No sockets, no clock of its own; every limit it keeps is a RelaySettings
// field.
#include "relay.h"

#include <algorithm>
#include <stdexcept>

#include "peer_address.h"
#include "relay_state.h"

namespace brallo::relay {

using detail::milliseconds;
using detail::namesText;
using detail::pointsText;
using detail::printable;

namespace {

// This caps the decoder's buffered bytes while a client waits for its number; receive drops the
// client once the buffer goes past it.
constexpr std::size_t maxBytesWhileAsking = 1024;

// The kind of a drop reason, for the counters: the reasons carry details a metric must not.
std::string dropKind(std::string_view reason) {
    // Prefixes are compared in this order and the first match wins. The reason from receive begins
    // "protocol break: more than ...", so it counts as "protocol", not "output_overflow".
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"protocol break", "protocol"},
        {"setup not finished", "silent"},
        {"setup not begun", "silent"},
        {"no command within", "silent"},
        {"no message within", "silent"},
        {"disconnected", "disconnected"},
        {"connection error", "connection_error"},
        {"more than", "output_overflow"},
        {"shutdown", "shutdown"},
        {"rejoin refused", "rejoin_refused"},
        {"left the match", "left"},
    };
    // A reason shorter than a prefix yields the whole reason from substr, which differs from the
    // prefix, so it falls through to the next entry.
    for (auto [prefix, kind] : kinds)
        if (reason.substr(0, prefix.size()) == prefix) return std::string(kind);
    return "other";
}

}  // namespace

// spectators_ and seatTokens_ are built from the members settings_ and log_, because the
// parameters have already been moved from.
Relay::Relay(RelaySettings settings, Log log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      spectators_(settings_.spectators, log_, outgoing_),
      seatTokens_(settings_.tokenSource) {
    // The checks run after the members are built; a throw here destroys them again.
    if (settings_.players < 1) throw std::invalid_argument("a match needs at least one player");
    if (!settings_.configs) throw std::invalid_argument("no configuration to play");
}

void Relay::setConfigs(std::shared_ptr<const ConfigSet> configs) {
    // A null set is refused as in the constructor, and the current set stays in place.
    if (!configs) throw std::invalid_argument("no configuration to play");
    settings_.configs = std::move(configs);
}

Relay::~Relay() = default;

// One snapshot per match, in the iteration order of matches_.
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
        view.fast = match->fast != nullptr;
        view.spectators = spectators_.watching(id);
        // A seat may be empty. Only seated clients still owing a command are listed as awaited,
        // and clients_.at throws if a seated id has no client.
        for (const auto& slot : match->slots)
            if (slot && clients_.at(*slot)->awaiting) view.awaited.push_back(*slot);
        if (match->world) {
        // people: names from the start on, the seated clients' before it
        for (std::size_t seat = 0; seat < match->slots.size(); ++seat) {
            const auto& slot = match->slots[seat];
            // A seat's name comes from match->names when the seat falls within it. Otherwise it
            // comes from the seated client, or is empty for an empty seat. With 2 names and 3
            // seats, seat 2 takes its client's name.
            view.names.push_back(seat < match->names.size() ? match->names[seat]
                                 : slot                     ? clients_.at(*slot)->name
                                                            : std::string());
            // Without a people part, every seat's round trip is nullopt.
            view.roundTripsMs.push_back(match->people ? match->people->roundTripMs(seat)
                                                      : std::nullopt);
        }
            for (const game::Player& p : match->world->players) view.points.push_back(p.points);
            // A decidedAt above 0 marks a decided match, and only then is a winner reported.
            if (match->decidedAt > 0) view.winner = match->world->decidedBy;
        }
        view.decidedAt = match->decidedAt;
        views.push_back(std::move(view));
    }
    return views;
}

// Prefers the first unstarted match with anyone seated, then the first unstarted match. With no
// unstarted match, it uses the config that nextConfig_ would select.
std::string Relay::nextMap() const {
    const Match* forming = nullptr;
    for (const auto& [id, match] : matches_) {
        if (match->started) continue;
        if (match->seated > 0) return match->config->mapName;
        if (!forming) forming = match.get();
    }
    if (forming) return forming->config->mapName;
    return settings_.configs->forMatch(nextConfig_).mapName;
}

ClientId Relay::connect(Clock::time_point now, std::string_view peer) {
    // The id is taken even when the connection is refused, so a refused connection still uses up
    // an id.
    ClientId id = nextClient_++;
    const std::string_view address = addressOf(peer);
    // The limit applies only to a connection with a known address and a positive setupLimit; 0
    // turns it off.
    if (!address.empty() && settings_.setupLimit > 0) {
        auto count = unfinished_.find(address);
        // At the limit, makeRoomInLobby gets a chance to free a place for this address; the
        // connection is refused only if it cannot.
        if (count != unfinished_.end() && count->second >= settings_.setupLimit &&
            !makeRoomInLobby(address, now)) {
            ++counters_.drops["setup_limit"];
            log_("connection (client " + std::to_string(id) + ") from " + std::string(address) +
                 " refused: " + std::to_string(count->second) +
                 " setups from this address are unfinished");
            // This is the same empty closing message that drop queues.
            outgoing_.push_back({id, {}, true});
            return id;
        }
    }
    auto client = std::make_unique<Client>();
    client->id = id;
    client->peer = peer;
    client->address = address;
    client->connectedAt = now;
    if (!client->address.empty()) {
        // These per-address counts are what the limit check above reads for later connections.
        ++unfinished_[client->address];
        silentSetups_[client->address].insert(id);
    }
    // The first deadline is the shorter of timeout and firstByte. When it expires, advance drops
    // the client as "not begun" or "not finished", depending on whether anything was heard.
    setClientTimer(*client, now + std::min(settings_.timeout, settings_.firstByte));
    clients_.emplace(id, std::move(client));
    return id;
}

void Relay::receive(ClientId id, std::string_view bytes, Clock::time_point now) {
    auto it = clients_.find(id);
    // Bytes for a client that is already gone are ignored.
    if (it == clients_.end()) return;
    // heardFrom runs once, on the first non-empty bytes.
    if (!it->second->heard && !bytes.empty()) heardFrom(*it->second);
    it->second->decoder.feed(bytes);
    // Waiting for its number, a client may have sent the rest of its setup (a few bytes), not
    // more: what it sends meanwhile is kept until then.
    if (it->second->askingForNumber && it->second->decoder.buffered() > maxBytesWhileAsking) {
        drop(id,
             "protocol break: more than " + std::to_string(maxBytesWhileAsking) +
                 " bytes sent while waiting for its number",
             now);
        return;
    }
    readMessages(id, now);
    // Numbers are served after the messages are read, since a message may have put the client in
    // line for its number.
    serveNumbers(now);
}

// The client's whole messages, in order, until it waits for its number or is gone.
void Relay::readMessages(ClientId id, Clock::time_point now) {
    // Each message may drop the client, so look it up again before reading the next one.
    for (auto it = clients_.find(id); it != clients_.end() && !it->second->askingForNumber;
         it = clients_.find(id)) {
        auto message = it->second->decoder.next();
        // No whole message is buffered yet, so the rest waits for more bytes.
        if (!message) break;
        handleMessage(*it->second, *message, now);
    }
}

void Relay::handleMessage(Client& client, const std::string& message, Clock::time_point now) {
    // Until the client's match starts, every message counts as setup; after that, every message is
    // a command.
    if (client.match == 0 || !matches_.at(client.match)->started) {
        handleSetup(client, message, now);
        return;
    }
    Match& match = *matches_.at(client.match);
    if (match.fast) {  // fast protocol hook
        handleFast(client, match, message, now);
        return;
    }
    // A command is accepted only while the client owes one; a message at any other time, or one
    // that is not 3 bytes, drops the client.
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
    // match.awaiting counts the commands still owed for this tick. tryCompleteTick below depends
    // on it and on the stored command.
    --match.awaiting;
    match.commands[static_cast<std::size_t>(client.player)] = message;
    // This adds each player's wait since the last GoOn: a command arriving 40 ms after it adds 40
    // ms.
    match.waited[static_cast<std::size_t>(client.player)] += now - match.lastGoOn;
    tryCompleteTick(match, now);
}

void Relay::drop(ClientId id, const std::string& reason, Clock::time_point now) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    // The client's timer is cancelled first, so advance never fires it for a client that has been
    // erased.
    setClientTimer(client, std::nullopt);
    outgoing_.push_back({id, {}, true});
    ++counters_.drops[dropKind(reason)];
    if (client.match == 0 || !matches_.at(client.match)->started) {
        leaveLobby(client, reason);
        clients_.erase(it);
        // A lobby client's departure frees its place, so the next in line may be served at once.
        serveNumbers(now);  // a claim or a seat is free now
        return;
    }
    Match& match = *matches_.at(client.match);
    // When holdSeat keeps the seat, the client is gone but nothing below touches the match.
    if (holdSeat(client, match, reason, now)) return;  // rejoin hook
    auto player = static_cast<std::size_t>(client.player);
    // This keeps match.awaiting in step with the seated clients that still owe a command, so the
    // tick is not waited on forever.
    if (client.awaiting) --match.awaiting;
    match.slots[player].reset();
    std::string who = "match " + std::to_string(match.id) + ": player " + std::to_string(player) +
                      " (client " + std::to_string(id) + ")";
    clients_.erase(it);

    log_(who + " dropped at tick " + std::to_string(match.tick) + ": " + reason);
    match.drops.push_back("player " + std::to_string(player) + " at tick " +
                          std::to_string(match.tick));
    // The seat's command is cleared and marked as dropped for this tick.
    match.commands[player].reset();
    match.droppedThisTick[player] = true;
    if (match.fast) match.fast->leave(player);  // fast protocol hook
    // A match whose network clients are all gone is finished and forgotten even if bots remain;
    // the note is added only when bots hold seats.
    if (!match.hasClients()) {
        bool bots = std::any_of(match.bots.begin(), match.bots.end(),
                                [](const auto& bot) { return bot != nullptr; });
        finishMatch(match, bots ? ", its last network client gone" : "");
        forgetMatch(match);
        return;
    }
    // With one fewer command owed, the tick may now be complete.
    tryCompleteTick(match, now);
}

void Relay::advance(Clock::time_point now) {
    // Spectators come first, then every timer due at or before now, earliest first.
    spectators_.advance(now);
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // The entry is copied and erased before it is handled, so a handler that re-arms a timer
        // of the same kind and id does not lose the new entry.
        auto [kind, id] = timers_.begin()->second;
        timers_.erase(timers_.begin());
        if (kind == TimerKind::match) {
            auto it = matches_.find(id);
            // An entry whose match or client is gone is skipped.
            if (it == matches_.end()) continue;
            // The slot is cleared to match the erased entry, so that it no longer names a pending
            // timer.
            it->second->timer.reset();
            if (it->second->fast) {  // fast protocol hook: the relay's clock
                confirmFast(*it->second, now);
                dropSilentFast(id, now);
                expireSeats(id, now);  // rejoin hook
                continue;
            }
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
        } else if (kind == TimerKind::lobby) {
            lobbyTimer_.reset();
            serveNumbers(now);
        } else if (kind == TimerKind::commands) {
            auto it = matches_.find(id);
            if (it == matches_.end()) continue;
            it->second->commandsTimer.reset();
            dropSilentPlayers(*it->second, now);
        } else {
            // What remains is the client's setup deadline.
            auto it = clients_.find(id);
            if (it == clients_.end()) continue;
            it->second->timer.reset();
            // Both reasons count as "silent" in dropKind.
            drop(id,
                 it->second->heard
                     ? "setup not finished within " + milliseconds(settings_.timeout)
                     : "setup not begun within " +
                           milliseconds(std::min(settings_.timeout, settings_.firstByte)),
                 now);
        }
    }
}

// The result is the earlier of the spectators' deadline and the first timer, or nullopt when
// neither exists.
std::optional<Clock::time_point> Relay::nextDeadline() const {
    std::optional<Clock::time_point> next = spectators_.nextDeadline();
    if (!timers_.empty() && (!next || timers_.begin()->first < *next))
        next = timers_.begin()->first;
    return next;
}

// The list is offered to a new spectator. Each watchable match gets a line, with its visible tick
// so that the delay holds; a map with an empty name is shown as "-". The list ends with a "matches
// N" line.
ClientId Relay::connectSpectator(Clock::time_point now, const std::string& peer) {
    std::string list;
    std::size_t count = 0;
    for (const auto& [id, match] : matches_) {
        // A match whose history is lost cannot be watched: it is not offered.
        if (!match->started || !match->feed || match->feed->history().failed()) continue;
        const std::string& map = match->config->mapName;
        list += "match " + std::to_string(id) + " map " + (map.empty() ? "-" : map) + " players " +
                std::to_string(match->slots.size()) + " tick " +
                std::to_string(match->feed->visibleTick()) + " points" +
                (match->world ? pointsText(*match->world) : std::string(" -")) +
                namesText(match->names) + "\n";
        ++count;
    }
    list += "matches " + std::to_string(count) + "\n";
    // Spectators draw from the same id counter as players, so their ids are distinct from players'
    // ids.
    ClientId id = nextClient_++;
    spectators_.connect(id, list, peer, now);
    return id;
}

void Relay::receiveSpectator(ClientId spectator, std::string_view bytes, Clock::time_point now) {
    spectators_.receive(spectator, bytes, now);
}

void Relay::dropSpectator(ClientId spectator, const std::string& reason) {
    spectators_.drop(spectator, reason);
}

// Every player connection gets a close message and each started match is finished with the
// shutdown note; unstarted matches are discarded without that.
void Relay::shutdown() {
    for (auto& [id, client] : clients_) outgoing_.push_back({id, {}, true});
    askingForNumbers_.clear();
    silentSetups_.clear();
    lobbyTimer_.reset();
    for (auto& [id, match] : matches_) {
        if (match->started) finishMatch(*match, " (server shutting down)");
    }
    spectators_.shutdown();
    clients_.clear();
    matches_.clear();
    timers_.clear();
}

std::vector<Outgoing> Relay::takeOutgoing() {
    // The queue is returned and left empty.
    return std::exchange(outgoing_, {});
}

void Relay::takeOutgoing(std::vector<Outgoing>& into) {
    // The caller's vector takes the queue, and outgoing_ gets the caller's emptied storage, so the
    // buffers are reused in turn.
    into.clear();
    into.swap(outgoing_);
}

void Relay::send(ClientId client, std::string bytes) {
    // false marks data to send, as opposed to the close message queued by drop.
    outgoing_.push_back({client, std::move(bytes), false});
}

void Relay::setTimer(std::optional<Clock::time_point>& slot, TimerKind kind, std::uint64_t id,
                     std::optional<Clock::time_point> when) {
    // Each timer is one (time, (kind, id)) entry in timers_, with its time kept in the owner's
    // slot. The old entry is found through that slot, so the slot must always mirror timers_.
    // Passing nullopt only cancels.
    if (slot) timers_.erase({*slot, {kind, id}});
    slot = when;
    if (when) timers_.insert({*when, {kind, id}});
}

void Relay::setClientTimer(Client& client, std::optional<Clock::time_point> when) {
    if (client.timer) timers_.erase({*client.timer, {TimerKind::client, client.id}});
    client.timer = when;
    if (when) timers_.insert({*when, {TimerKind::client, client.id}});
}

void Relay::setLobbyTimer(std::optional<Clock::time_point> when) {
    // The lobby has a single timer, keyed with id 0.
    if (lobbyTimer_) timers_.erase({*lobbyTimer_, {TimerKind::lobby, 0}});
    lobbyTimer_ = when;
    if (when) timers_.insert({*when, {TimerKind::lobby, 0}});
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

}  // namespace brallo::relay
