/*
 * Keeps one name and one round trip per player in vectors sized at construction, plus the last
 * keptChat chat lines. handle turns a relay people message into an update of the matching store
 * after checking its player number against the player count. The accessors and setRoundTripMs
 * treat a number outside the match as a player of whom nothing is known.
 */
#include "brallo/fast/roster.h"

#include <variant>

#include "brallo/fast/messages.h"
#include "brallo/fast/people.h"
#include "brallo/session/protocol.h"

namespace brallo::fast {

Roster::Roster(int32_t players)
    : names_(static_cast<std::size_t>(players)), roundTrips_(static_cast<std::size_t>(players)) {}

void Roster::handle(std::string_view text, int64_t nowUs) {
    PeopleRelayMessage message;
    try {
        message = parsePeopleRelayMessage(text);
    } catch (const FastProtocolError& e) {
        throw ProtocolError(e.what());
    }
    // Every alternative has a player field, so one visit reads it.
    const int64_t player = std::visit([](const auto& m) { return m.player; }, message);
    if (player >= players()) {
        throw ProtocolError("The relay spoke of player " + std::to_string(player) + " of " +
                            std::to_string(players()));
    }
    const auto p = static_cast<std::size_t>(player);
    if (auto* n = std::get_if<PlayerNameMsg>(&message)) {
        names_[p] = n->name;
    } else if (auto* m = std::get_if<PlayerChatMsg>(&message)) {
        chat_.push_back({static_cast<int32_t>(player), m->text, nowUs});
        // Only the newest keptChat lines stay, while chatReceived_ still counts every line.
        if (chat_.size() > keptChat) chat_.pop_front();
        ++chatReceived_;
    } else {
        roundTrips_[p] = std::get<PlayerRoundTripMsg>(message).ms;
    }
}

const std::optional<std::string>& Roster::name(int32_t p) const {
    // A static empty value lets an out-of-range p still get a reference.
    static const std::optional<std::string> none;
    if (p < 0 || p >= players()) return none;
    return names_[static_cast<std::size_t>(p)];
}

std::string Roster::label(int32_t p) const {
    if (const auto& n = name(p)) return *n;
    return "player " + std::to_string(p);
}

std::optional<int64_t> Roster::roundTripMs(int32_t p) const {
    if (p < 0 || p >= players()) return std::nullopt;
    return roundTrips_[static_cast<std::size_t>(p)];
}

void Roster::setRoundTripMs(int32_t p, int64_t ms) {
    if (p >= 0 && p < players()) roundTrips_[static_cast<std::size_t>(p)] = ms;
}

}  // namespace brallo::fast
