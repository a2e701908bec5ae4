// Match gathering, the setup dialogue, lockstep ticks and drops, as a state machine over bytes.
//
// The lobby. A client's player number is fixed when "me?" is answered and its seed when "seed?"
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
// Ready clients have no time limit; clients in setup have --timeout, and each peer address at most
// RelaySettings::setupLimit setups at once.
#include "relay.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <tuple>

#include "brallo/ai/ai.h"
#include "brallo/text/escape.h"
#include "match_feed.h"
#include "record.h"

namespace brallo::relay {

namespace {

constexpr std::array<std::string_view, 5> setupQuestions = {"count?", "me?", "seed?", "config?",
                                                            "ok"};
constexpr std::size_t readyStep = setupQuestions.size();
constexpr std::size_t maxBytesWhileAsking = 1024;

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

// The address of a peer name: "192.0.2.7:5000" and "[2001:db8::1]:5000" without the port; a
// name without a port (one colon at most for IPv4, none or several for a bare IPv6 address)
// as it is.
std::string_view addressOf(std::string_view peer) {
    if (!peer.empty() && peer.front() == '[') {
        const auto close = peer.find(']');
        return close == peer.npos ? peer : peer.substr(1, close - 1);
    }
    const auto colon = peer.find(':');
    if (colon != peer.npos && peer.find(':', colon + 1) == peer.npos) return peer.substr(0, colon);
    return peer;
}

// A message as a log line shows it: at most 40 bytes, other bytes as \xNN.
std::string printable(std::string_view message) {
    return text::escapeBytes(message, 40);
}

}  // namespace

struct Relay::Client {
    ClientId id = 0;
    std::string peer;         ///< "address:port" for the log; empty: unknown
    std::string address;      ///< counted against the setup limit until ready; empty: none
    std::uint64_t match = 0;  ///< 0 until "me?" is answered
    std::int32_t player = 0;
    bool seated = false;           ///< ready and holding its place (or playing)
    bool askingForNumber = false;  ///< "me?" waits in askingForNumbers_ for its answer
    Clock::time_point askedAt;     ///< when it asked "me?"
    Clock::time_point claimedAt;   ///< when "me?" was answered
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
    /// By player number: the seated client; empty when free (before the start) or gone.
    std::vector<std::optional<ClientId>> slots;
    std::int32_t seated = 0;           ///< before the start: places taken by ready clients
    std::vector<std::int32_t> claims;  ///< before the start: clients told each number, unseated
    std::set<ClientId> claimants;      ///< the same clients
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
    std::string recordPath;
    std::optional<std::int64_t> recordCutAfter;  ///< ticks kept when writing the record failed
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

ClientId Relay::connect(Clock::time_point now, std::string_view peer) {
    ClientId id = nextClient_++;
    const std::string_view address = addressOf(peer);
    if (!address.empty() && settings_.setupLimit > 0) {
        auto count = unfinished_.find(address);
        if (count != unfinished_.end() && count->second >= settings_.setupLimit) {
            ++counters_.drops["setup_limit"];
            log_("connection (client " + std::to_string(id) + ") from " + std::string(address) +
                 " refused: " + std::to_string(count->second) +
                 " setups from this address are unfinished");
            outgoing_.push_back({id, {}, true});
            return id;
        }
    }
    auto client = std::make_unique<Client>();
    client->id = id;
    client->peer = peer;
    client->address = address;
    if (!client->address.empty()) ++unfinished_[client->address];
    setClientTimer(*client, now + settings_.timeout);
    clients_.emplace(id, std::move(client));
    return id;
}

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

void Relay::receive(ClientId id, std::string_view bytes, Clock::time_point now) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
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
    serveNumbers(now);
}

// The client's whole messages, in order, until it waits for its number or is gone.
void Relay::readMessages(ClientId id, Clock::time_point now) {
    // Each message may drop the client, so look it up again before reading the next one.
    for (auto it = clients_.find(id); it != clients_.end() && !it->second->askingForNumber;
         it = clients_.find(id)) {
        auto message = it->second->decoder.next();
        if (!message) break;
        handleMessage(*it->second, *message, now);
    }
}

void Relay::handleMessage(Client& client, const std::string& message, Clock::time_point now) {
    if (client.match == 0 || !matches_.at(client.match)->started) {
        handleSetup(client, message, now);
        return;
    }
    Match& match = *matches_.at(client.match);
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

void Relay::handleSetup(Client& client, const std::string& message, Clock::time_point now) {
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
            net::appendFrame(answer, std::to_string(settings_.players));
            break;
        case 1:
            // Answered by serveNumbers, in the order asked; what the client sends meanwhile
            // waits in its decoder.
            client.askingForNumber = true;
            client.askedAt = now;
            askingForNumbers_.push_back(client.id);
            return;
        case 2:
            net::appendFrame(answer, std::to_string(matches_.at(client.match)->seed));
            break;
        case 3:
            for (auto piece : configPieces(matches_.at(client.match)->config->text))
                net::appendFrame(answer, piece);
            net::appendFrame(answer, ".");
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
        net::appendFrame(answer, std::to_string(client.player));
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

// Forgets a client that leaves before its match started (the caller closes it).
void Relay::leaveLobby(Client& client, const std::string& reason) {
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

void Relay::drop(ClientId id, const std::string& reason, Clock::time_point now) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    setClientTimer(client, std::nullopt);
    outgoing_.push_back({id, {}, true});
    ++counters_.drops[dropKind(reason)];
    if (client.match == 0 || !matches_.at(client.match)->started) {
        leaveLobby(client, reason);
        clients_.erase(it);
        serveNumbers(now);  // a claim or a seat is free now
        return;
    }
    Match& match = *matches_.at(client.match);
    auto player = static_cast<std::size_t>(client.player);
    if (client.awaiting) --match.awaiting;
    match.slots[player].reset();
    std::string who = "match " + std::to_string(match.id) + ": player " + std::to_string(player) +
                      " (client " + std::to_string(id) + ")";
    clients_.erase(it);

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
        } else if (kind == TimerKind::lobby) {
            lobbyTimer_.reset();
            serveNumbers(now);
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
        // A match whose history is lost cannot be watched: it is not offered.
        if (!match->started || !match->feed || match->feed->history().failed()) continue;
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

void Relay::dropSpectator(ClientId spectator, const std::string& reason) {
    spectators_.drop(spectator, reason);
}

void Relay::shutdown() {
    for (auto& [id, client] : clients_) outgoing_.push_back({id, {}, true});
    askingForNumbers_.clear();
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
        if (match.record && !match.record->digest(value)) recordFailed(match);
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

void Relay::completeTick(Match& match, Clock::time_point now) {
    if (match.record && !match.record->tick(match.commands)) recordFailed(match);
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
    std::string waited = "-";
    if (slowest < match.waited.size()) {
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

void Relay::setLobbyTimer(std::optional<Clock::time_point> when) {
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
    match.recordPath = path;
    match.record = std::make_unique<RecordWriter>(match.file);
    if (!match.record->header(static_cast<std::int32_t>(match.slots.size()), match.seed,
                              match.config->text)) {
        recordFailed(match);
        return;
    }
    log_("match " + std::to_string(match.id) + " recorded in " + path);
}

// A write failed (a full disk, the file-size limit): the record ends here, cut back to its last
// whole line, and the match plays on unrecorded. Said once now and again when the match ends.
void Relay::recordFailed(Match& match) {
    const int error = match.record->error();
    const std::int64_t ticks = match.record->ticks();
    const std::uint64_t whole = match.record->wholeBytes();
    match.record.reset();
    // Closed before the cut, so that bytes still buffered cannot land after it.
    match.file.close();
    std::error_code ignored;
    const std::string who = "match " + std::to_string(match.id) + ": ";
    if (whole == 0) {
        std::filesystem::remove(match.recordPath, ignored);
        log_(who + "cannot write record " + match.recordPath + ": " + std::strerror(error));
        return;
    }
    std::filesystem::resize_file(match.recordPath, whole, ignored);
    match.recordCutAfter = ticks;
    log_(who + "record " + match.recordPath + " cut short after tick " + std::to_string(ticks) +
         ": " + std::strerror(error) + "; the match plays on unrecorded");
}

}  // namespace brallo::relay
