// The relay core's side of a fast match (docs/fast-protocol.md): the greeting, the choice of
// mode at the start, the clients' messages and the relay's clock that confirms each tick.
// FastMatch (fast_match.h) holds the match's state and rules; relay.cpp, lobby.cpp and match.cpp
// call in here at the hooks marked "fast protocol hook".
#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

using detail::milliseconds;
using detail::printable;

// "fast? V": the version both speak is the lower of V and ours. A tick length a client cannot
// keep (--tick-ms 0, or above fast::maxTickMs) makes the answer "no": the client plays by the
// game's rules.
void Relay::greetFast(Client& client, const std::string& message, Clock::time_point now) {
    const auto offered = fast::parseGreeting(message);
    if (!offered) {
        drop(client.id, "protocol break: bad greeting \"" + printable(message) + "\"", now);
        return;
    }
    std::string answer;
    const std::int64_t tickMs = settings_.tick.count();
    if (tickMs < fast::minTickMs || tickMs > fast::maxTickMs) {
        frame::appendFrame(answer, "no");
    } else {
        client.fast = true;
        client.fastVersion = std::min(*offered, fast::version);
        frame::appendFrame(answer, fast::formatFastReply({client.fastVersion, tickMs}));
    }
    send(client.id, std::move(answer));
}

// At the start: a match whose clients all greeted (bots count as fast) is played fast, and
// its clients hear "mode fast"; otherwise the fast ones hear "mode lockstep" and the game's rules
// follow for everyone. True when the relay's clock now runs the match.
bool Relay::startFast(Match& match, Clock::time_point now) {
    bool anyFast = false;
    bool allFast = true;
    for (const auto& slot : match.slots) {
        if (!slot) continue;
        if (clients_.at(*slot)->fast) {
            anyFast = true;
        } else {
            allFast = false;
        }
    }
    if (!anyFast) return false;
    std::string mode;
    frame::appendFrame(mode, fast::formatMode(allFast ? fast::Mode::fast : fast::Mode::lockstep));
    for (const auto& slot : match.slots)
        if (slot && clients_.at(*slot)->fast) send(*slot, mode);
    if (!allFast) return false;
    match.fast = std::make_unique<FastMatch>(match.slots.size(), now, settings_.tick);
    issueSeatTokens(match);  // rejoin hook: "seat <token>" right after "mode fast"
    ++counters_.fastMatches;
    match.tick = 1;  // the open tick, as after the first "GoOn"
    match.lastGoOn = now;
    log_("match " + std::to_string(match.id) + " plays fast: the relay confirms a tick every " +
         milliseconds(settings_.tick));
    setMatchTimer(match, match.fast->deadline(match.tick));
    return true;
}

void Relay::handleFast(Client& client, Match& match, const std::string& message,
                       Clock::time_point now) {
    catchUpFast(match, now);
    if (leaveFast(client, message, now)) return;  // rejoin hook
    if (handlePeople(client, match, message, now)) return;  // people hook: `m` and `r`
    const auto seat = static_cast<std::size_t>(client.player);
    FastMatch::Reaction reaction = match.fast->receive(seat, message, now);
    switch (reaction.kind) {
        case FastMatch::Reaction::Kind::none:
            return;
        case FastMatch::Reaction::Kind::reply:
            send(client.id, std::move(reaction.text));
            return;
        case FastMatch::Reaction::Kind::broken:
            drop(client.id, "protocol break: " + reaction.text, now);
            return;
        case FastMatch::Reaction::Kind::desync:
            break;
    }
    const std::string tick = std::to_string(reaction.tick);
    log_("match " + std::to_string(match.id) + ": player " + std::to_string(seat) + " (client " +
         std::to_string(client.id) + ") out of step: its digest of tick " + tick +
         " differs from the relay's world");
    ++counters_.desyncs;
    if (match.record && !match.record->desync(reaction.tick, client.player)) recordFailed(match);
    std::string bytes;
    frame::appendFrame(bytes, reaction.text);
    send(client.id, std::move(bytes));
}

// Ticks whose deadline passed before a message came in are confirmed before it is read, so a
// command that arrives after its deadline lands at the next open tick, however late the timer.
void Relay::catchUpFast(Match& match, Clock::time_point now) {
    while (match.fast->deadline(match.tick) < now) confirmFast(match, now);
}

// The deadline of the open tick: its commands are taken, become the match, and every client
// hears the changes and the tick.
void Relay::confirmFast(Match& match, Clock::time_point now) {
    std::vector<std::optional<std::string>> bots(match.slots.size());
    // A bot decides from the world before this tick's step, as at a "GoOn".
    if (match.world) {
        for (std::size_t seat = 0; seat < match.bots.size(); ++seat)
            if (match.isBot(seat))
                bots[seat] =
                    match.bots[seat]->command(*match.world, static_cast<std::int32_t>(seat));
    }
    const std::vector<std::string>& commands = match.fast->confirm(bots);
    for (std::size_t seat = 0; seat < match.slots.size(); ++seat) {
        if (match.slots[seat] || match.isBot(seat) || match.isHeld(seat)) {
            match.commands[seat] = commands[seat];
        } else {
            match.commands[seat].reset();  // gone: "-" in the record, "___" once if just now
        }
    }
    commitTick(match, now);
    for (std::size_t seat = 0; seat < match.slots.size(); ++seat)
        if (match.slots[seat]) send(*match.slots[seat], match.fast->tickBytes(seat));
    countTick(match, now);
    std::fill(match.droppedThisTick.begin(), match.droppedThisTick.end(), false);
    setMatchTimer(match, match.fast->deadline(match.tick));
}

// A fast client that has said nothing for --timeout is dropped, as a silent one of the game's.
void Relay::dropSilentFast(std::uint64_t matchId, Clock::time_point now) {
    auto it = matches_.find(matchId);
    if (it == matches_.end() || !it->second->fast) return;
    Match& match = *it->second;
    std::vector<ClientId> silent;
    for (std::size_t seat : match.fast->silentSince(now - settings_.timeout))
        if (match.slots[seat]) silent.push_back(*match.slots[seat]);
    for (ClientId id : silent)
        drop(id, "no message within " + milliseconds(settings_.timeout), now);
}

}  // namespace brallo::relay
