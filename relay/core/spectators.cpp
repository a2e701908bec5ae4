// Spectator connections: asking (the list sent, "watch N" awaited), watching (catching up from
// the history as the socket drains, then live) and closing (a last line or the end on its way).
#include "spectators.h"

#include "peer_address.h"

namespace brallo::relay {

namespace {

// Whole seconds print as "N s", anything else in milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms".
std::string millisecondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

}  // namespace

Spectators::Spectators(SpectatorSettings settings, Log log, std::vector<Outgoing>& out)
    : settings_(std::move(settings)), log_(std::move(log)), out_(out) {
    // With a chunk of 0, pull would hand over empty pieces and never advance position, so it is
    // raised to 1.
    if (settings_.chunk == 0) settings_.chunk = 1;
}

Spectators::~Spectators() = default;

std::string Spectators::who(const Spectator& s) const {
    return "spectator " + std::to_string(s.id) + (s.peer.empty() ? "" : " (" + s.peer + ")");
}

// No address can keep the others out: at a limit, the oldest connection that has sent nothing
// goes for the newcomer; only when every waiting one has sent something is the newcomer refused.
void Spectators::connect(ClientId id, const std::string& list, const std::string& peer,
                         Clock::time_point now) {
    // now_ is kept for makeRoom, which refuses through refuse and needs a time.
    now_ = now;
    // The entry exists before any check, so even a refused connection stays tracked, in closing,
    // until its refusal line drains or its stall deadline passes.
    Spectator& s = spectators_[id];
    s.id = id;
    s.peer = peer;
    s.address = addressOf(peer);
    auto refuseNow = [&](const std::string& why, const std::string& line) {
        log_(who(s) + " refused: " + why);
        out_.push_back({id, "brallo-spectate 1\nrefused " + line + "\n", false, true, true});
        s.stage = Stage::closing;
        ++closing_;
        setDeadline(s, now + settings_.stall);
    };
    // A per-address limit of 0, or an empty address, skips this check. Only connections still
    // asking count in askingFrom_. makeRoom may evict a silent connection from the same address
    // instead of refusing the newcomer.
    if (settings_.perAddress > 0 && !s.address.empty()) {
        auto from = askingFrom_.find(s.address);
        if (from != askingFrom_.end() && from->second >= settings_.perAddress &&
            !makeRoom(&s.address, id)) {
            refuseNow(std::to_string(settings_.perAddress) +
                          " connections from its address wait for their request",
                      "too many connections from this address");
            return;
        }
    }
    // spectators_ already holds the newcomer. With limit 10 and none closing, an 11th connection
    // makes size minus closing_ equal 11, and room must be made.
    if (spectators_.size() - closing_ > settings_.limit && !makeRoom(nullptr, id)) {
        refuseNow(std::to_string(settings_.limit) + " spectators already", "too many spectators");
        return;
    }
    // The newcomer is counted only once it is accepted. stopAsking later undoes both this count
    // and its place in silent_.
    ++askingFrom_[s.address];
    silent_.insert(id);
    out_.push_back({id, "brallo-spectate 1\n" + list, false, true, false});
    setDeadline(s, now + settings_.requestTime);
}

// Refuses at most one connection. It moves to closing, which lowers both the address count
// (through stopAsking) and the active total (through closing_).
bool Spectators::makeRoom(const std::string* address, ClientId except) {
    for (ClientId id : silent_) {
        if (id == except) continue;
        Spectator& s = spectators_.at(id);
        if (address && s.address != *address) continue;
        refuse(s, "a newer connection needs the place", now_);
        return true;
    }
    return false;
}

void Spectators::stopAsking(Spectator& s) {
    // Only asking spectators are in silent_ and askingFrom_, and the guard keeps a second call
    // from decrementing again. Callers must run this before they change the stage. An address
    // count that falls to 0 is erased.
    if (s.stage != Stage::asking) return;
    silent_.erase(s.id);
    auto from = askingFrom_.find(s.address);
    if (from != askingFrom_.end() && --from->second == 0) askingFrom_.erase(from);
}

void Spectators::receive(ClientId id, std::string_view bytes, Clock::time_point now) {
    now_ = now;
    auto it = spectators_.find(id);
    if (it == spectators_.end()) return;
    Spectator& s = it->second;
    if (s.stage == Stage::closing) return;
    // A byte from a watching spectator ends it, because only one request is allowed.
    if (s.stage == Stage::watching) {
        log_(who(s) + " dropped: more than one request");
        remove(id, true);
        return;
    }
    // Any byte takes the connection out of silent_, so makeRoom can no longer evict it. It still
    // counts against its address until its request is judged.
    if (!bytes.empty()) {
        s.heard = true;
        silent_.erase(id);
    }
    switch (s.request.feed(bytes)) {
        case SpectatorRequest::State::more:
            return;
        case SpectatorRequest::State::bad:
            refuse(s, s.request.problem(), now);
            return;
        case SpectatorRequest::State::watch:
            watch(s, now);
            return;
    }
}

void Spectators::watch(Spectator& s, Clock::time_point now) {
    std::uint64_t match = s.request.match();
    auto found = matches_.find(match);
    if (found == matches_.end()) {
        refuse(s, "no match " + std::to_string(match), now);
        return;
    }
    // Once a match's history has failed, newcomers are refused while the match plays on.
    if (found->second.failed) {
        refuse(s, "match " + std::to_string(match) + " has no history", now);
        return;
    }
    // stopAsking runs while the stage is still asking; after the stage change it would do nothing.
    stopAsking(s);
    s.stage = Stage::watching;
    s.match = match;
    s.feed = found->second.feed;
    // Every watcher starts at byte 0 of the feed, and pull catches it up through the history.
    s.position = 0;
    found->second.spectators.insert(s.id);
    log_(who(s) + " watches match " + std::to_string(match) + " from tick " +
         std::to_string(s.feed->visibleTick()));
    pull(s, now);
}

// Hands over the next piece of what the spectator may see; live once it has all of it.
void Spectators::pull(Spectator& s, Clock::time_point now) {
    // Each call sends at most one chunk. The next is sent only when drained reports the socket
    // emptied. Example: chunk 4096, end 10000, position 8192 gives a piece of 1808. Position then
    // equals end and, on a running feed, the spectator becomes live without a deadline.
    MatchFeed& feed = *s.feed;
    std::uint64_t end = feed.visibleEnd();
    if (s.position >= end) {
        if (feed.isEnded()) {
            finish(s, now);
        } else {
            s.live = true;
            setDeadline(s, std::nullopt);
        }
        return;
    }
    buffer_.clear();
    auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(settings_.chunk, end - s.position));
    // If the read fails while this feed still runs, historyLost drops every spectator of the
    // match. For a match no longer tracked, only this spectator goes.
    if (!feed.history().read(s.position, piece, buffer_)) {
        auto running = matches_.find(s.match);
        if (running != matches_.end() && running->second.feed == s.feed) {
            historyLost(s.match, running->second);
        } else {
            log_(who(s) + " dropped: the history of match " + std::to_string(s.match) +
                 " cannot be read: " + feed.history().failure());
            remove(s.id, true);
        }
        return;
    }
    s.position += buffer_.size();
    // On an ended feed, more stays true even after the last piece. Its drain calls pull once more,
    // which then reaches finish.
    bool more = s.position < end || feed.isEnded();
    s.live = !more;
    out_.push_back({s.id, buffer_, false, true, more});
    setDeadline(s, more ? std::optional(now + settings_.stall) : std::nullopt);
}

void Spectators::finish(Spectator& s, Clock::time_point) {
    log_(who(s) + " saw match " + std::to_string(s.match) + " to its end");
    remove(s.id, true);
}

void Spectators::refuse(Spectator& s, const std::string& reason, Clock::time_point now) {
    log_(who(s) + " refused: " + reason);
    // The spectator stays in spectators_ as closing with a stall deadline; drained or advance
    // removes it later. Dropping feed releases its share of the history.
    if (s.stage == Stage::watching) {
        auto found = matches_.find(s.match);
        if (found != matches_.end()) found->second.spectators.erase(s.id);
    }
    stopAsking(s);
    s.stage = Stage::closing;
    ++closing_;
    s.feed.reset();
    out_.push_back({s.id, "refused " + reason + "\n", false, true, true});
    setDeadline(s, now + settings_.stall);
}

void Spectators::drained(ClientId id, Clock::time_point now) {
    now_ = now;
    auto it = spectators_.find(id);
    if (it == spectators_.end()) return;
    Spectator& s = it->second;
    // The drain of a closing spectator means its last line went out, so it is closed. A live one
    // has nothing to pull and waits for advanced.
    if (s.stage == Stage::closing) {
        remove(id, true);
    } else if (s.stage == Stage::watching && !s.live) {
        pull(s, now);
    }
}

void Spectators::progress(ClientId id, Clock::time_point now) {
    now_ = now;
    auto it = spectators_.find(id);
    if (it == spectators_.end()) return;
    Spectator& s = it->second;
    // Progress pushes back a pending stall deadline. An asking spectator keeps its fixed request
    // deadline, and a live one without a deadline gets none.
    if (s.stage != Stage::asking && s.deadline) setDeadline(s, now + settings_.stall);
}

bool Spectators::requested(ClientId id) const {
    auto it = spectators_.find(id);
    return it != spectators_.end() && it->second.stage != Stage::asking;
}

void Spectators::drop(ClientId id, const std::string& reason) {
    auto it = spectators_.find(id);
    if (it == spectators_.end()) return;
    if (it->second.stage != Stage::closing) log_(who(it->second) + " dropped: " + reason);
    remove(id, true);
}

void Spectators::remove(ClientId id, bool close) {
    auto it = spectators_.find(id);
    if (it == spectators_.end()) return;
    Spectator& s = it->second;
    // The spectator is taken out of each index it is in (the match's watchers, the asking counts,
    // closing_, deadlines_) before it is erased, so the counts stay in step with spectators_.
    if (s.stage == Stage::watching) {
        auto found = matches_.find(s.match);
        if (found != matches_.end()) found->second.spectators.erase(id);
    }
    stopAsking(s);
    if (s.stage == Stage::closing) --closing_;
    setDeadline(s, std::nullopt);
    if (close) out_.push_back({id, {}, true, true, false});
    spectators_.erase(it);
}

void Spectators::started(std::uint64_t match, std::shared_ptr<MatchFeed> feed) {
    Watched& watched = matches_[match];
    watched.feed = std::move(feed);
    // sent starts at the feed's current end. Bytes before it reach spectators only through pull.
    watched.sent = watched.feed->visibleEnd();
}

void Spectators::advanced(std::uint64_t match) {
    auto found = matches_.find(match);
    if (found == matches_.end()) return;
    Watched& watched = found->second;
    if (watched.failed) return;
    MatchFeed& feed = *watched.feed;
    if (feed.history().failed()) {
        historyLost(match, watched);
        return;
    }
    std::uint64_t end = feed.visibleEnd();
    if (end == watched.sent) return;
    // Unless the feed ended, output waits until liveEvery ticks have passed since the last batch:
    // with liveEvery 5 and sentTick 10, ticks up to 14 are held.
    if (!feed.isEnded() && feed.visibleTick() - watched.sentTick < settings_.liveEvery) return;
    buffer_.clear();
    bool anyLive = false;
    for (ClientId id : watched.spectators) anyLive = anyLive || spectators_.at(id).live;
    // One read from sent to end serves every live spectator. With no live one, sent still
    // advances, because catching-up spectators read for themselves through pull.
    if (anyLive) {
        if (!feed.history().read(watched.sent, static_cast<std::size_t>(end - watched.sent),
                                 buffer_)) {
            historyLost(match, watched);
            return;
        }
        for (ClientId id : watched.spectators) {
            Spectator& s = spectators_.at(id);
            // One that caught up since the last batch already has its start.
            if (!s.live || s.position >= end) continue;
            // A spectator that went live since the last batch has its position past sent, so it
            // gets only the bytes after its position.
            out_.push_back({id, buffer_.substr(static_cast<std::size_t>(s.position - watched.sent)),
                            false, true, false});
            s.position = end;
        }
    }
    watched.sent = end;
    watched.sentTick = feed.visibleTick();
}

void Spectators::ended(std::uint64_t match) {
    auto found = matches_.find(match);
    if (found == matches_.end()) return;
    // The end line is there: live spectators get the held-back ticks and the end, then go.
    // Those still catching up keep the feed and pull to its end.
    Clock::time_point now = now_;
    // advanced first sends the held-back bytes to live spectators. Each live one is then switched
    // back to pulling, so it reaches finish through the ended feed.
    advanced(match);
    Watched& watched = found->second;
    // A copy is iterated because pull may finish a spectator and remove it from
    // watched.spectators.
    for (ClientId id : std::set<ClientId>(watched.spectators)) {
        Spectator& s = spectators_.at(id);
        if (s.live) {
            s.live = false;
            setDeadline(s, now + settings_.stall);
            pull(s, now);
        }
    }
    // Catching-up spectators keep their own feed pointer after this. On a read failure they drop
    // only themselves, since the match is no longer found.
    matches_.erase(match);
}

void Spectators::historyLost(std::uint64_t match, Watched& watched) {
    // failed stays set, so advanced ignores the match and watch refuses newcomers. A copy is
    // iterated because remove erases from the set.
    watched.failed = true;
    log_("match " + std::to_string(match) + ": its history cannot be kept (" +
         watched.feed->history().failure() + "): " + std::to_string(watched.spectators.size()) +
         " spectators dropped, the match plays on");
    for (ClientId id : std::set<ClientId>(watched.spectators)) remove(id, true);
    watched.spectators.clear();
}

void Spectators::advance(Clock::time_point now) {
    now_ = now;
    // deadlines_ is ordered by time, so the loop handles only due entries. Each entry is erased
    // and s.deadline cleared before handling, so refuse or remove do not erase it again. An asking
    // spectator is refused with a line; any other is closed, with a log line only when it was
    // watching.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        ClientId id = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        Spectator& s = spectators_.at(id);
        s.deadline.reset();
        if (s.stage == Stage::asking) {
            refuse(s, "no request within " + millisecondsText(settings_.requestTime), now);
        } else {
            if (s.stage == Stage::watching)
                log_(who(s) + " dropped: its connection took nothing for " +
                     millisecondsText(settings_.stall));
            remove(id, true);
        }
    }
}

std::optional<Clock::time_point> Spectators::nextDeadline() const {
    if (deadlines_.empty()) return std::nullopt;
    return deadlines_.begin()->first;
}

void Spectators::shutdown() {
    // A close is queued for every connection and all state is reset without logging.
    for (auto& [id, s] : spectators_) out_.push_back({id, {}, true, true, false});
    spectators_.clear();
    silent_.clear();
    askingFrom_.clear();
    closing_ = 0;
    deadlines_.clear();
    matches_.clear();
}

std::size_t Spectators::watching(std::uint64_t match) const {
    auto found = matches_.find(match);
    return found == matches_.end() ? 0 : found->second.spectators.size();
}

void Spectators::setDeadline(Spectator& s, std::optional<Clock::time_point> when) {
    // deadlines_ is keyed by (time, id), so the old entry must be erased by its exact key. Each
    // spectator thus has at most one entry.
    if (s.deadline) deadlines_.erase({*s.deadline, s.id});
    s.deadline = when;
    if (when) deadlines_.insert({*when, s.id});
}

}  // namespace brallo::relay
