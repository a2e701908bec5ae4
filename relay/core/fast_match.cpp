// The fast match's clock and confirmation. The messages are parsed by brallo-fast's codec; the
// limits that need the match's state (how far ahead, how many waiting, pings a second) are here.
#include "relay/core/fast_match.h"

#include <algorithm>

#include "brallo/frame/frame.h"

namespace brallo::relay {

namespace {

// A broken reaction carries the reason in text; its tick stays 0.
FastMatch::Reaction broken(std::string why) {
    return {FastMatch::Reaction::Kind::broken, std::move(why), 0};
}

}  // namespace

FastMatch::FastMatch(std::size_t seats, Clock::time_point start, std::chrono::milliseconds tick)
    : start_(start), tick_(tick), seats_(seats), commands_(seats, std::string(idleCommand)) {
    // Every seat counts as heard at the start, so silentSince does not flag it before its first
    // message.
    for (Seat& seat : seats_) seat.heard = start;
}

FastMatch::Reaction FastMatch::receive(std::size_t seatNumber, std::string_view message,
                                       Clock::time_point now) {
    Seat& seat = seats_.at(seatNumber);
    // Recorded before parsing, so even a malformed message counts as the client speaking.
    seat.heard = now;
    fast::ClientMessage parsed;
    try {
        parsed = fast::parseClientMessage(message);
    } catch (const fast::FastProtocolError& e) {
        return broken(e.what());
    }
    if (auto* c = std::get_if<fast::CommandMsg>(&parsed)) return command(seat, *c, now);
    if (auto* d = std::get_if<fast::DigestMsg>(&parsed)) return report(seat, *d);
    // Whatever is neither a command nor a digest is taken as a ping.
    return ping(seat, std::get<fast::PingMsg>(parsed), now);
}

FastMatch::Reaction FastMatch::command(Seat& seat, const fast::CommandMsg& message,
                                       Clock::time_point now) {
    const std::int64_t tick = message.tick;
    // Checked before `gone`, so even a gone seat's command too far ahead breaks the match: with
    // confirmed_ at 10, any tag above 10 + maxCommandAhead is refused.
    if (tick > confirmed_ + fast::maxCommandAhead)
        return broken("command for tick " + std::to_string(tick) + ", more than " +
                      std::to_string(fast::maxCommandAhead) + " ahead of the confirmed tick " +
                      std::to_string(confirmed_));
    // A gone seat's commands are dropped without a reaction.
    if (seat.gone) return {};
    auto found = seat.waiting.find(tick);
    if (found == seat.waiting.end()) {
        // Only a new tag counts against the limit; resending an already waiting tag just replaces
        // its command.
        if (seat.waiting.size() >= static_cast<std::size_t>(fast::maxWaitingCommands))
            return broken("more than " + std::to_string(fast::maxWaitingCommands) +
                          " commands waiting");
        found = seat.waiting.emplace(tick, Waiting{}).first;
    }
    // A later arrival for the same tag wins.
    std::copy(message.command.begin(), message.command.end(), found->second.command.begin());
    found->second.arrived = now;
    return {};
}

FastMatch::Reaction FastMatch::report(Seat& seat, const fast::DigestMsg& message) {
    const std::int64_t tick = message.tick;
    if (tick > confirmed_)
        return broken("digest of tick " + std::to_string(tick) + ", after the confirmed tick " +
                      std::to_string(confirmed_));
    // Each slot holds the last digest tick that mapped to it, so its stored tick must equal the
    // reported one.
    const auto& kept =
        digests_[static_cast<std::size_t>(tick / fast::digestPeriod) % digests_.size()];
    // Older than the kept ones, or a match without a world: nothing to compare with.
    if (!kept || kept->first != tick) return {};
    if (kept->second == message.digest) {
        seat.desynced = false;
        return {};
    }
    // Only the first mismatch is reported; a matching digest clears the flag and rearms it.
    if (seat.desynced) return {};
    seat.desynced = true;
    return {Reaction::Kind::desync, fast::formatMismatch(tick), tick};
}

FastMatch::Reaction FastMatch::ping(Seat& seat, const fast::PingMsg& message,
                                    Clock::time_point now) {
    // A fixed one-second window opened by the first ping after the previous one ended; pings over
    // the limit get no pong but do not break the match.
    if (now - seat.pingWindow >= std::chrono::seconds(1)) {
        seat.pingWindow = now;
        seat.pings = 0;
    }
    if (seat.pings >= fast::maxPingsPerSecond) return {};
    ++seat.pings;
    std::string answer;
    frame::appendFrame(answer, fast::formatPong(message.n));
    return {Reaction::Kind::reply, std::move(answer), 0};
}

const std::vector<std::string>& FastMatch::confirm(
    const std::vector<std::optional<std::string>>& bots) {
    // The counter advances first, so `tick` is the one being confirmed now.
    const std::int64_t tick = ++confirmed_;
    changes_.clear();
    for (std::size_t p = 0; p < seats_.size(); ++p) {
        Seat& seat = seats_[p];
        // Cleared so that only seats that take a sent command this tick report a margin.
        seat.margin.reset();
        std::string next = seat.command;
        if (seat.gone || seat.held) {
            // A held seat idles rather than repeating its last command: a player running and
            // firing on its own while its owner is away would hurt everyone.
            next = idleCommand;
        } else if (p < bots.size() && bots[p]) {
            next = fast::normalizeCommand(*bots[p]);
        } else if (!seat.waiting.empty() && seat.waiting.begin()->first <= tick) {
            // The highest tag at most this tick; older ones are superseded by it.
            auto newest = std::prev(seat.waiting.upper_bound(tick));
            const Waiting& taken = newest->second;
            next = fast::normalizeCommand(
                std::string_view(taken.command.data(), taken.command.size()));
            // How long before the tag's deadline the command arrived: deadline 200 ms, arrival at
            // 170 ms gives 30; a command that arrived after its deadline gives a negative margin.
            seat.margin = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline(newest->first) - taken.arrived)
                              .count();
            // Drops the taken tag and every older one; later tags stay waiting.
            seat.waiting.erase(seat.waiting.begin(), std::next(newest));
        }
        // Only a change goes into the history and out as a `k` message.
        if (next != seat.command) {
            seat.command = next;
            history_.push_back({tick, static_cast<std::int32_t>(p), next});
            frame::appendFrame(changes_,
                             fast::formatPlayerCommand(static_cast<std::int64_t>(p), next));
        }
        commands_[p] = seat.command;
    }
    return commands_;
}

std::string FastMatch::tickBytes(std::size_t seat) const {
    const auto& margin = seats_.at(seat).margin;
    // Every client gets the same `k` messages, then its own `t` with its margin.
    std::string bytes = changes_;
    frame::appendFrame(bytes, fast::formatTick(confirmed_, margin));
    return bytes;
}

void FastMatch::leave(std::size_t seat) {
    seats_.at(seat).gone = true;
    // at() above has already checked the seat number, so plain indexing is enough here.
    seats_[seat].waiting.clear();
}

void FastMatch::hold(std::size_t seat) {
    seats_.at(seat).held = true;
    seats_[seat].waiting.clear();
}

void FastMatch::rejoin(std::size_t seatNumber, Clock::time_point now) {
    Seat& seat = seats_.at(seatNumber);
    seat.held = false;
    seat.heard = now;
    seat.pingWindow = {};
    seat.pings = 0;
    seat.desynced = false;
    seat.margin.reset();
}

void FastMatch::digest(std::int64_t tick, std::uint64_t value) {
    // Ticks at or below 0 and non-multiples of the period are ignored; the slot formula matches
    // report's.
    if (tick <= 0 || tick % fast::digestPeriod != 0) return;
    digests_[static_cast<std::size_t>(tick / fast::digestPeriod) % digests_.size()] = {tick, value};
}

std::vector<std::size_t> FastMatch::silentSince(Clock::time_point since) const {
    std::vector<std::size_t> silent;
    for (std::size_t p = 0; p < seats_.size(); ++p)
        if (!seats_[p].gone && !seats_[p].held && seats_[p].heard <= since) silent.push_back(p);
    return silent;
}

}  // namespace brallo::relay
