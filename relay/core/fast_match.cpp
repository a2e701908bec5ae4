// The fast match's clock and confirmation; what its messages may hold is in
// docs/fast-protocol.md, and every limit there is checked here.
#include "relay/core/fast_match.h"

#include <algorithm>
#include <charconv>

#include "brallo/frame/frame.h"
#include "brallo/text/escape.h"

namespace brallo::relay {

namespace {

constexpr std::size_t maxDigits = 18;

// Strict decimal: digits only, at most 18 of them.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > maxDigits ||
        text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "<t> <rest>": the tick and what follows the single space.
std::optional<std::pair<std::int64_t, std::string_view>> tagged(std::string_view body) {
    const auto space = body.find(' ');
    if (space == body.npos) return std::nullopt;
    auto tick = decimal(body.substr(0, space));
    if (!tick) return std::nullopt;
    return std::make_pair(*tick, body.substr(space + 1));
}

std::string printable(std::string_view message) {
    return text::escapeBytes(message, 40);
}

FastMatch::Reaction broken(std::string why) {
    return {FastMatch::Reaction::Kind::broken, std::move(why), 0};
}

}  // namespace

std::string normalCommand(std::string_view command) {
    std::string normal(idleCommand);
    if (command.size() < 3) return normal;
    if (command[0] == 'j' || command[0] == 'c') normal[0] = command[0];
    if (command[1] == 'l' || command[1] == 'r') normal[1] = command[1];
    if (command[2] == 's') normal[2] = 's';
    return normal;
}

FastMatch::FastMatch(std::size_t seats, Clock::time_point start, std::chrono::milliseconds tick)
    : start_(start), tick_(tick), seats_(seats), commands_(seats, std::string(idleCommand)) {
    for (Seat& seat : seats_) seat.heard = start;
}

FastMatch::Reaction FastMatch::receive(std::size_t seatNumber, std::string_view message,
                                       Clock::time_point now) {
    Seat& seat = seats_.at(seatNumber);
    seat.heard = now;
    if (message.empty()) return broken("an empty message");
    const std::string_view body = message.substr(1);
    switch (message[0]) {
        case 'c':
            return command(seat, body, now);
        case 'd':
            return report(seat, body);
        case 'p':
            return ping(seat, body, now);
        default:
            return broken("\"" + printable(message) + "\" is no message of a fast match");
    }
}

FastMatch::Reaction FastMatch::command(Seat& seat, std::string_view body, Clock::time_point now) {
    auto parsed = tagged(body);
    if (!parsed || parsed->first == 0 || parsed->second.size() != 3)
        return broken("command \"c" + printable(body) + "\" is not c<tick> <3 bytes>");
    const auto [tick, text] = *parsed;
    if (tick > confirmed_ + FastLimits::aheadTicks)
        return broken("command for tick " + std::to_string(tick) + ", more than " +
                      std::to_string(FastLimits::aheadTicks) + " ahead of the confirmed tick " +
                      std::to_string(confirmed_));
    if (seat.gone) return {};
    auto found = seat.waiting.find(tick);
    if (found == seat.waiting.end()) {
        if (seat.waiting.size() >= FastLimits::waitingCommands)
            return broken("more than " + std::to_string(FastLimits::waitingCommands) +
                          " commands waiting");
        found = seat.waiting.emplace(tick, Waiting{}).first;
    }
    // A later arrival for the same tag wins.
    std::copy(text.begin(), text.end(), found->second.command.begin());
    found->second.arrived = now;
    return {};
}

FastMatch::Reaction FastMatch::report(Seat& seat, std::string_view body) {
    auto parsed = tagged(body);
    std::uint64_t value = 0;
    bool hex = false;
    if (parsed && parsed->second.size() == 16) {
        const std::string_view digits = parsed->second;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        hex = ec == std::errc{} && end == digits.data() + digits.size() &&
              digits.find_first_not_of("0123456789abcdefABCDEF") == digits.npos;
    }
    if (!hex) return broken("digest \"d" + printable(body) + "\" is not d<tick> <16 hex digits>");
    const std::int64_t tick = parsed->first;
    if (tick == 0 || tick % FastLimits::digestEvery != 0)
        return broken("digest of tick " + std::to_string(tick) + ", not a multiple of " +
                      std::to_string(FastLimits::digestEvery));
    if (tick > confirmed_)
        return broken("digest of tick " + std::to_string(tick) + ", after the confirmed tick " +
                      std::to_string(confirmed_));
    const auto& kept =
        digests_[static_cast<std::size_t>(tick / FastLimits::digestEvery) % digests_.size()];
    // Older than the kept ones, or a match without a world: nothing to compare with.
    if (!kept || kept->first != tick) return {};
    if (kept->second == value) {
        seat.desynced = false;
        return {};
    }
    if (seat.desynced) return {};
    seat.desynced = true;
    return {Reaction::Kind::desync, {}, tick};
}

FastMatch::Reaction FastMatch::ping(Seat& seat, std::string_view body, Clock::time_point now) {
    if (!decimal(body)) return broken("ping \"p" + printable(body) + "\" is not p<number>");
    if (now - seat.pingWindow >= std::chrono::seconds(1)) {
        seat.pingWindow = now;
        seat.pings = 0;
    }
    if (seat.pings >= FastLimits::pingsPerSecond) return {};
    ++seat.pings;
    std::string answer;
    net::appendFrame(answer, "q" + std::string(body));
    return {Reaction::Kind::reply, std::move(answer), 0};
}

const std::vector<std::string>& FastMatch::confirm(
    const std::vector<std::optional<std::string>>& bots) {
    const std::int64_t tick = ++confirmed_;
    changes_.clear();
    for (std::size_t p = 0; p < seats_.size(); ++p) {
        Seat& seat = seats_[p];
        seat.margin.reset();
        std::string next = seat.command;
        if (seat.gone) {
            next = idleCommand;
        } else if (p < bots.size() && bots[p]) {
            next = normalCommand(*bots[p]);
        } else if (!seat.waiting.empty() && seat.waiting.begin()->first <= tick) {
            // The highest tag at most this tick; older ones are superseded by it.
            auto newest = std::prev(seat.waiting.upper_bound(tick));
            const Waiting& taken = newest->second;
            next = normalCommand(std::string_view(taken.command.data(), taken.command.size()));
            seat.margin = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline(newest->first) - taken.arrived)
                              .count();
            seat.waiting.erase(seat.waiting.begin(), std::next(newest));
        }
        if (next != seat.command) {
            seat.command = next;
            net::appendFrame(changes_, "k" + std::to_string(p) + " " + next);
        }
        commands_[p] = seat.command;
    }
    return commands_;
}

std::string FastMatch::tickBytes(std::size_t seat) const {
    const auto& margin = seats_.at(seat).margin;
    std::string bytes = changes_;
    net::appendFrame(bytes, "t" + std::to_string(confirmed_) + " " +
                                (margin ? std::to_string(*margin) : std::string("-")));
    return bytes;
}

void FastMatch::leave(std::size_t seat) {
    seats_.at(seat).gone = true;
    seats_[seat].waiting.clear();
}

void FastMatch::digest(std::int64_t tick, std::uint64_t value) {
    if (tick <= 0 || tick % FastLimits::digestEvery != 0) return;
    digests_[static_cast<std::size_t>(tick / FastLimits::digestEvery) % digests_.size()] = {
        tick, value};
}

std::vector<std::size_t> FastMatch::silentSince(Clock::time_point since) const {
    std::vector<std::size_t> silent;
    for (std::size_t p = 0; p < seats_.size(); ++p)
        if (!seats_[p].gone && seats_[p].heard <= since) silent.push_back(p);
    return silent;
}

}  // namespace brallo::relay
