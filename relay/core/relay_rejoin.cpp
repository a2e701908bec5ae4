// The relay core's side of rejoining a fast match (fast protocol version 2, docs/fast-protocol.md):
// seat tokens at the start, seats kept for --rejoin-within when a connection breaks, the rejoin
// that hands a new connection the match from the start, and seats given up when no one came
// back. SeatTokens (seat_tokens.h) keeps the tokens; relay.cpp, lobby.cpp, match.cpp and
// relay_fast.cpp call in here at the hooks marked "rejoin hook".
#include "brallo/fast/people.h"
#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

using detail::configPieces;
using detail::milliseconds;

namespace {

constexpr std::string_view leftReason = "left the match (bye)";

std::string within(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return milliseconds(span);
}

}  // namespace

// "bye": a client of version 2 that leaves on purpose gives its seat up at once.
bool Relay::leaveFast(Client& client, const std::string& message, Clock::time_point now) {
    if (client.fastVersion < fast::rejoinVersion || message != fast::byeText) return false;
    drop(client.id, std::string(leftReason), now);
    return true;
}

// Every client of version 2 hears its seat's token right after "mode fast".
void Relay::issueSeatTokens(Match& match) {
    if (settings_.rejoinWithin.count() <= 0) return;
    for (std::size_t seat = 0; seat < match.slots.size(); ++seat) {
        if (!match.slots[seat]) continue;
        const Client& client = *clients_.at(*match.slots[seat]);
        if (client.fastVersion < fast::rejoinVersion) continue;
        std::string bytes;
        frame::appendFrame(bytes, fast::formatSeat(seatTokens_.issue(match.id, seat)));
        send(client.id, std::move(bytes));
    }
}

// A client of a fast match holding a seat token whose connection ended for any reason but a
// protocol break keeps its seat for --rejoin-within; its player idles meanwhile. The caller has
// closed the connection and counted the drop. False: the client is dropped as before (and its
// token, if any, is worth nothing from now on).
bool Relay::holdSeat(Client& client, Match& match, const std::string& reason,
                     Clock::time_point now) {
    const auto seat = static_cast<std::size_t>(client.player);
    if (!match.fast) return false;
    const bool keep = client.fastVersion >= fast::rejoinVersion &&
                      settings_.rejoinWithin.count() > 0 && !reason.starts_with("protocol break") &&
                      !reason.starts_with(leftReason);
    if (!keep) {
        seatTokens_.spend(match.id, seat, "its player was dropped");
        return false;
    }
    match.slots[seat].reset();
    match.heldUntil[seat] = now + settings_.rejoinWithin;
    match.fast->hold(seat);
    ++counters_.seatsHeld;
    log_("match " + std::to_string(match.id) + ": player " + std::to_string(seat) + " (client " +
         std::to_string(client.id) + ") lost its connection at tick " +
         std::to_string(match.fast->confirmed()) + ": " + reason + "; its seat is kept for " +
         within(settings_.rejoinWithin));
    clients_.erase(client.id);
    return true;
}

void Relay::refuseRejoin(Client& client, const std::string& why, Clock::time_point now) {
    ++counters_.rejoinsRefused;
    std::string bytes;
    frame::appendFrame(bytes, fast::formatRefused(why));
    send(client.id, std::move(bytes));
    drop(client.id, "rejoin refused: " + why, now);
}

// "rejoin <token>": the client takes back its seat and hears the match from the start.
void Relay::rejoin(Client& client, std::string_view token, Clock::time_point now) {
    if (settings_.rejoinWithin.count() <= 0) {
        refuseRejoin(client, "this relay keeps no seats", now);
        return;
    }
    if (!fast::isToken(token)) {
        refuseRejoin(client, "malformed token", now);
        return;
    }
    const auto found = seatTokens_.find(token);
    if (std::holds_alternative<std::monostate>(found)) {
        refuseRejoin(client, "unknown token", now);
        return;
    }
    if (const auto* spent = std::get_if<SeatTokens::Spent>(&found)) {
        refuseRejoin(client, "the token is no longer good: " + spent->why, now);
        return;
    }
    const SeatTokens::Seat where = std::get<SeatTokens::Seat>(found);
    auto it = matches_.find(where.match);
    if (it == matches_.end() || !it->second->fast) {
        refuseRejoin(client, "its match has ended", now);
        return;
    }
    Match& match = *it->second;
    const std::size_t seat = where.seat;
    if (match.slots[seat]) {
        // The old connection is still open here (the relay has not seen it break): the token
        // says the newcomer is its owner, so the old one goes.
        const ClientId old = *match.slots[seat];
        setClientTimer(*clients_.at(old), std::nullopt);
        outgoing_.push_back({old, {}, true});
        clients_.erase(old);
        match.slots[seat].reset();
        match.fast->hold(seat);
        log_("match " + std::to_string(match.id) + ": player " + std::to_string(seat) +
             " (client " + std::to_string(old) + ") replaced by a rejoin");
    } else if (!match.isHeld(seat)) {
        refuseRejoin(client, "its seat is gone", now);
        return;
    }
    catchUpFast(match, now);  // the history ends at the ticks due by now

    setClientTimer(client, std::nullopt);
    if (!client.address.empty()) {
        auto count = unfinished_.find(client.address);
        if (--count->second == 0) unfinished_.erase(count);
        client.address.clear();
    }
    client.match = match.id;
    client.player = static_cast<std::int32_t>(seat);
    client.seated = true;
    match.slots[seat] = client.id;
    match.heldUntil[seat].reset();
    match.seatClient[seat] = client.id;
    match.fast->rejoin(seat, now);

    const std::int64_t confirmed = match.fast->confirmed();
    std::string bytes;
    frame::appendFrame(bytes,
                     fast::formatResume({static_cast<std::int64_t>(match.slots.size()),
                                         static_cast<std::int64_t>(seat), match.seed, confirmed}));
    for (auto piece : configPieces(match.config->text)) frame::appendFrame(bytes, piece);
    frame::appendFrame(bytes, ".");
    for (const std::string& message : fast::formatHistory(match.fast->history(), confirmed))
        frame::appendFrame(bytes, message);
    frame::appendFrame(bytes, fast::formatSeat(seatTokens_.issue(match.id, seat)));
    // The names come after the token, as after "mode fast": the match's own messages.
    if (match.people && client.fastVersion >= fast::peopleVersion) {
        for (std::size_t named = 0; named < match.names.size(); ++named)
            if (!match.names[named].empty())
                frame::appendFrame(bytes, fast::formatPlayerName(
                                              static_cast<std::int64_t>(named), match.names[named]));
    }
    ++counters_.rejoins;
    log_("match " + std::to_string(match.id) + ": player " + std::to_string(seat) + " (client " +
         std::to_string(client.id) + ") rejoined at tick " + std::to_string(confirmed) + ", " +
         std::to_string(bytes.size()) + " bytes of setup and history" +
         (client.peer.empty() ? "" : " from " + client.peer));
    send(client.id, std::move(bytes));
}

// Seats kept longer than --rejoin-within are given up: their players are dropped as any other.
void Relay::expireSeats(std::uint64_t matchId, Clock::time_point now) {
    auto it = matches_.find(matchId);
    if (it == matches_.end() || !it->second->fast) return;
    Match& match = *it->second;
    bool expired = false;
    for (std::size_t seat = 0; seat < match.heldUntil.size(); ++seat) {
        if (!match.heldUntil[seat] || *match.heldUntil[seat] > now) continue;
        expired = true;
        match.heldUntil[seat].reset();
        const std::string why = "not reclaimed within " + within(settings_.rejoinWithin);
        seatTokens_.spend(match.id, seat, "its seat was given up, " + why);
        log_("match " + std::to_string(match.id) + ": player " + std::to_string(seat) +
             " (client " + std::to_string(match.seatClient[seat]) + ") dropped at tick " +
             std::to_string(match.tick) + ": its seat was " + why);
        match.drops.push_back("player " + std::to_string(seat) + " at tick " +
                              std::to_string(match.tick));
        match.commands[seat].reset();
        match.droppedThisTick[seat] = true;
        match.fast->leave(seat);
    }
    if (expired && !match.hasClients()) {
        const bool bots = std::any_of(match.bots.begin(), match.bots.end(),
                                      [](const auto& bot) { return bot != nullptr; });
        finishMatch(match, bots ? ", its last network client gone" : "");
        forgetMatch(match);
    }
}

}  // namespace brallo::relay
