// The lobby: the setup dialogue, the numbers handed out at "me?" (claims), the places taken at
// "ok" (seats), and the forming matches clients are moved between.
//
// A client's player number is fixed when "me?" is answered and its seed when "seed?"
// is, so a match cannot be rearranged once its clients know them. What keeps connections that
// never finish their setup from holding up the others:
// - a connection holds nothing until it asks "me?" (a silent one holds nothing at all);
// - "me?" hands out a number of a forming match, a claim: in the match with the most ready
//   clients, the number with the fewest claims; a number claimed within the last claimKept is
//   not handed out again, so clients that are quick about their setup never share one; when
//   every free number of the matches with ready clients was claimed just now, the answer waits,
//   at most claimKept, after which such claims no longer count for it; when no one is ready
//   anywhere, a new match is opened instead;
// - "ok" takes the place (seats the client); a client whose place a quicker one took moves to
//   the next forming match with the same seed where that number is free;
// - a match starts when every place is taken by a ready client or by an in-process bot (with
//   --fill-bots-after, bots take every place no ready client holds once its first ready client
//   has waited that long); claims left on it move on the same way;
// - a forming match takes the next configuration of the rotation; a match a claim moves to has
//   the seed and the configuration the client already received.
// So two ready clients never wait while they could play together, every match is made of ready
// clients (and bots) only, and a claim that stalls holds up a ready client by claimKept at most.
// Ready clients have no time limit; clients in setup have --timeout (and a short first-byte time
// before they send anything), and each peer address at most RelaySettings::setupLimit setups at
// once: one more makes the address's oldest setup that has sent nothing go, so that connections
// which never speak cannot keep out the players who share their address (a NAT, a campus).

#include <algorithm>
#include <array>
#include <tuple>

#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

using detail::configPieces;
using detail::printable;

namespace {

constexpr std::array<std::string_view, 5> setupQuestions = {"count?", "me?", "seed?", "config?",
                                                            "ok"};
constexpr std::size_t readyStep = setupQuestions.size();

}  // namespace

// Cuts the configuration into messages of at most 255 bytes. A piece that is exactly "." would
// end the client's configuration early, so a lone trailing "." is kept with the byte before it.
std::vector<std::string_view> detail::configPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = std::min(frame::maxMessageLength, text.size() - pos);
        if (text.size() - pos - n == 1 && text.back() == '.') --n;
        pieces.push_back(text.substr(pos, n));
        pos += n;
    }
    return pieces;
}

void Relay::handleSetup(Client& client, const std::string& message, Clock::time_point now) {
    // fast protocol hook: the greeting comes first, once; anything else goes on as below.
    if (client.setupStep == 0 && !client.fast && message.starts_with("fast? ")) {
        greetFast(client, message, now);
        return;
    }
    // rejoin hook: after a greeting of version 2, "rejoin <token>" instead of the dialogue.
    if (client.setupStep == 0 && client.fastVersion >= fast::rejoinVersion) {
        if (auto token = fast::parseRejoin(message)) {
            rejoin(client, *token, now);
            return;
        }
    }
    // people hook: a client of version 2 may send its name before "ok".
    if (client.setupStep < readyStep && setupPeople(client, message, now)) return;
    if (client.setupStep == readyStep) {
        drop(client.id,
             "protocol break: \"" + printable(message) + "\" while waiting for the match to start",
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
            frame::appendFrame(answer, std::to_string(settings_.players));
            break;
        case 1:
            // Answered by serveNumbers, in the order asked; what the client sends meanwhile
            // waits in its decoder.
            client.askingForNumber = true;
            client.askedAt = now;
            askingForNumbers_.push_back(client.id);
            return;
        case 2:
            frame::appendFrame(answer, std::to_string(matches_.at(client.match)->seed));
            break;
        case 3:
            for (auto piece : configPieces(matches_.at(client.match)->config->text))
                frame::appendFrame(answer, piece);
            frame::appendFrame(answer, ".");
            break;
        default:
            break;  // "ok" has no answer
    }
    if (!answer.empty()) send(client.id, std::move(answer));
    if (client.setupStep == readyStep) {
        setClientTimer(client, std::nullopt);
        if (!client.address.empty()) {
            auto count = unfinished_.find(client.address);
            if (--count->second == 0) unfinished_.erase(count);
            client.address.clear();
        }
        seat(client, now);
    }
}

// Answers "me?" in the order asked, as long as there is a number to give; then waits for the
// next change in the lobby, or for the lobby timer when claims made just now are in the way.
void Relay::serveNumbers(Clock::time_point now) {
    if (servingNumbers_) return;
    servingNumbers_ = true;
    while (!askingForNumbers_.empty()) {
        Client& client = *clients_.at(askingForNumbers_.front());
        if (!place(client, now)) break;
        askingForNumbers_.pop_front();
        client.askingForNumber = false;
        std::string answer;
        frame::appendFrame(answer, std::to_string(client.player));
        send(client.id, std::move(answer));
        readMessages(client.id, now);
    }
    servingNumbers_ = false;
    if (askingForNumbers_.empty()) setLobbyTimer(std::nullopt);
}

// The number for "me?" (see the lobby at the top of this file); false when the answer must
// wait, with the lobby timer set for when it can be given. A client that has waited claimKept
// for its answer waits no longer: claims made just now no longer keep their numbers from it, so
// that connections which claim and stall cannot keep a ready client from a partner.
bool Relay::place(Client& client, Clock::time_point now) {
    const bool waitedEnough = client.askedAt + claimKept <= now;
    Match* best = nullptr;
    std::size_t bestPlace = 0;
    std::tuple<std::int32_t, std::int32_t, std::uint64_t, std::size_t> bestRank;
    std::optional<Clock::time_point> staleAt;
    std::vector<bool> fresh;
    // Which numbers of `m` were claimed within claimKept; notes when the first goes stale.
    auto findFresh = [&](const Match& m) {
        fresh.assign(m.slots.size(), false);
        if (waitedEnough) return;
        for (ClientId id : m.claimants) {
            const Client& claimant = *clients_.at(id);
            if (claimant.claimedAt + claimKept <= now) continue;
            fresh[static_cast<std::size_t>(claimant.player)] = true;
            if (!staleAt || claimant.claimedAt + claimKept < *staleAt)
                staleAt = claimant.claimedAt + claimKept;
        }
    };
    auto consider = [&](Match& m, std::size_t p, std::int32_t seated) {
        auto rank = std::make_tuple(-seated, m.claims[p], m.id, p);
        if (!best || rank < bestRank) {
            best = &m;
            bestPlace = p;
            bestRank = rank;
        }
    };
    bool anyoneReady = false;
    for (auto& [id, m] : matches_) {
        if (m->started || m->seated == 0) continue;
        anyoneReady = true;
        findFresh(*m);
        for (std::size_t p = 0; p < m->slots.size(); ++p)
            if (!m->slots[p] && !m->isBot(p) && !fresh[p]) consider(*m, p, m->seated);
    }
    if (anyoneReady && !best) {
        setLobbyTimer(std::min(staleAt.value_or(now), client.askedAt + claimKept));
        return false;
    }
    // No one is ready anywhere: a number not claimed just now, else a match of its own, so that
    // clients arriving together are spread over places instead of claiming the same one.
    for (auto it = matches_.begin(); !anyoneReady && it != matches_.end(); ++it) {
        Match& m = *it->second;
        if (m.started) continue;
        findFresh(m);
        for (std::size_t p = 0; p < m.slots.size(); ++p)
            if (!m.isBot(p) && !fresh[p]) consider(m, p, 0);
    }
    if (!best) {
        best = &newMatch(nullptr, now);
        bestPlace = 0;
    }
    client.match = best->id;
    client.player = static_cast<std::int32_t>(bestPlace);
    client.claimedAt = now;
    best->claimants.insert(client.id);
    ++best->claims[bestPlace];
    log_("client " + std::to_string(client.id) + " joined match " + std::to_string(best->id) +
         " as player " + std::to_string(client.player) +
         (client.peer.empty() ? "" : " from " + client.peer));
    return true;
}

// "ok": the client takes its place, or, when a quicker client with its number took it, the
// same number in another forming match with its seed.
void Relay::seat(Client& client, Clock::time_point now) {
    Match* match = matches_.at(client.match).get();
    auto player = static_cast<std::size_t>(client.player);
    match->claimants.erase(client.id);
    --match->claims[player];
    if (match->slots[player] || match->isBot(player)) {
        Match& next = successor(*match, client.player, now);
        client.match = next.id;
        log_("client " + std::to_string(client.id) + " moved to match " + std::to_string(next.id) +
             ", still player " + std::to_string(client.player) + ": its place was taken first");
        match = &next;  // the match it leaves keeps the client that took the place
    }
    match->slots[player] = client.id;
    ++match->seated;
    client.seated = true;
    // The bots' wait starts with the first ready client (again when all ready ones left).
    if (match->seated == 1 && settings_.fillBotsAfter) {
        if (settings_.fillBotsAfter->count() == 0)
            fillBots(*match, now);  // may start the match
        else
            setTimer(match->fillTimer, TimerKind::fill, match->id, now + *settings_.fillBotsAfter);
    }
    // The last place taken by a ready client, bots or not, starts the match.
    if (!match->started && everyoneReady(*match)) startMatch(*match, now);
}

// A forming match: the next configuration of the rotation with a seed of its own, or, `like`
// another match, its seed and configuration (for clients that already know them).
Relay::Match& Relay::newMatch(const Match* like, Clock::time_point) {
    auto fresh = std::make_unique<Match>();
    fresh->id = nextMatch_++;
    if (like) {
        fresh->seed = like->seed;
        fresh->configs = like->configs;
        fresh->config = like->config;
    } else {
        fresh->seed = settings_.seed ? *settings_.seed : randomDevice_();
        fresh->configs = settings_.configs;
        fresh->config = &fresh->configs->forMatch(nextConfig_++);
    }
    fresh->slots.resize(static_cast<std::size_t>(settings_.players));
    fresh->claims.assign(fresh->slots.size(), 0);
    fresh->bots.resize(fresh->slots.size());
    fresh->seatClient.assign(fresh->slots.size(), 0);
    fresh->waited.assign(fresh->slots.size(), Clock::duration::zero());
    Match& match = *fresh;
    matches_.emplace(fresh->id, std::move(fresh));
    return match;
}

// The oldest forming match other than `from` with its seed, its configuration and `player`
// free, or a new one like it.
Relay::Match& Relay::successor(const Match& from, std::int32_t player, Clock::time_point now) {
    auto seat = static_cast<std::size_t>(player);
    for (auto& [id, m] : matches_) {
        if (id != from.id && !m->started && m->seed == from.seed && m->config == from.config &&
            !m->slots[seat] && !m->isBot(seat))
            return *m;
    }
    return newMatch(&from, now);
}

// A claim carried to `to` when its match started without the client.
void Relay::moveClaimant(Client& client, Match& to, const std::string& why) {
    client.match = to.id;
    to.claimants.insert(client.id);
    ++to.claims[static_cast<std::size_t>(client.player)];
    log_("client " + std::to_string(client.id) + " moved to match " + std::to_string(to.id) +
         ", still player " + std::to_string(client.player) + ": " + why);
}

// An address at its limit of setups: its oldest connection that has sent nothing goes for the
// newcomer. False when every setup from it has begun.
bool Relay::makeRoomInLobby(std::string_view address, Clock::time_point now) {
    auto found = silentSetups_.find(address);
    if (found == silentSetups_.end() || found->second.empty()) return false;
    drop(*found->second.begin(),
         "setup not begun: a newer connection from its address needs the place", now);
    return true;
}

// The first bytes of a setup: it has --timeout from its connection on to finish.
void Relay::heardFrom(Client& client) {
    client.heard = true;
    if (auto found = silentSetups_.find(client.address); found != silentSetups_.end()) {
        found->second.erase(client.id);
        if (found->second.empty()) silentSetups_.erase(found);
    }
    if (client.timer) setClientTimer(client, client.connectedAt + settings_.timeout);
}

// Forgets a client that leaves before its match started (the caller closes it).
void Relay::leaveLobby(Client& client, const std::string& reason) {
    if (!client.heard) {
        if (auto found = silentSetups_.find(client.address); found != silentSetups_.end()) {
            found->second.erase(client.id);
            if (found->second.empty()) silentSetups_.erase(found);
        }
    }
    if (!client.address.empty()) {
        auto count = unfinished_.find(client.address);
        if (--count->second == 0) unfinished_.erase(count);
    }
    if (client.askingForNumber) {
        askingForNumbers_.erase(
            std::find(askingForNumbers_.begin(), askingForNumbers_.end(), client.id));
    }
    if (client.match == 0) {
        log_("connection (client " + std::to_string(client.id) +
             ") left before the start: " + reason);
        return;
    }
    Match& match = *matches_.at(client.match);
    auto player = static_cast<std::size_t>(client.player);
    if (client.seated) {
        match.slots[player].reset();
        --match.seated;
    } else {
        match.claimants.erase(client.id);
        --match.claims[player];
    }
    log_("match " + std::to_string(match.id) + ": player " + std::to_string(player) + " (client " +
         std::to_string(client.id) + ") left before the start, number freed: " + reason);
    if (match.seated == 0 && match.claimants.empty()) {
        log_("match " + std::to_string(match.id) + " closed before the start");
        forgetMatch(match);
    }
}

}  // namespace brallo::relay
