// The people messages of fast protocol version 2, kept apart from the tick stream's codec.
#include "brallo/fast/people.h"

#include <algorithm>
#include <cstdlib>

#include "brallo/fast/messages.h"
#include "brallo/text/escape.h"

namespace brallo::fast {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text) {
    throw FastProtocolError(std::string(what) + ": \"" + text::escapeBytes(text, 64) + "\"");
}

/// "<p> <rest>" of a relay message: the player number and the rest.
std::pair<int64_t, std::string_view> playerAndRest(std::string_view text) {
    // The first byte is the letter. The first space then splits the number from the rest, which
    // may hold spaces: "m3 hi there" gives (3, "hi there").
    const std::string_view body = text.substr(1);
    const std::size_t space = body.find(' ');
    if (space == body.npos) fail("Bad fast people message", text);
    auto p = parseNumber(body.substr(0, space));
    if (!p) fail("Bad player number in fast message", text);
    return {*p, body.substr(space + 1)};
}

}  // namespace

std::string defaultName() {
    // USER is tried before LOGNAME and an empty value is skipped; with neither set,
    // sanitizeName("") decides the name.
    for (const char* variable : {"USER", "LOGNAME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return sanitizeName(value);
    }
    return sanitizeName("");
}

std::string formatNameMessage(std::string_view name) {
    // The name is not checked here; introduce() runs nameProblem before sending.
    return "name " + std::string(name);
}

std::optional<std::string_view> parseNameMessage(std::string_view message) {
    constexpr std::string_view prefix = "name ";
    if (!message.starts_with(prefix)) return std::nullopt;
    return message.substr(prefix.size());
}

bool isPeopleClientMessage(std::string_view text) {
    // On the client side only 'm' and 'r' carry people messages.
    return !text.empty() && (text[0] == 'm' || text[0] == 'r');
}

std::string formatChat(std::string_view text) {
    return "m" + std::string(text);
}

std::string formatRoundTrip(int64_t ms) {
    // Clamped to 0..maxRoundTripMs, e.g. -3 sends "r0", so the value always lies in the range the
    // parsers accept.
    return "r" + std::to_string(std::clamp<int64_t>(ms, 0, maxRoundTripMs));
}

PeopleClientMessage parsePeopleClientMessage(std::string_view text) {
    // Everything after 'm' is the line, taken without a chatProblem check, unlike the relay's 'm'.
    if (text.starts_with('m')) return ChatMsg{std::string(text.substr(1))};
    if (text.starts_with('r')) {
        auto ms = parseNumber(text.substr(1));
        if (!ms || *ms > maxRoundTripMs) fail("Bad round trip message", text);
        return RoundTripMsg{*ms};
    }
    fail("Unknown fast message", text);
}

bool isPeopleRelayMessage(std::string_view text) {
    // The relay side adds 'n'; none of the three letters is one of the tick stream's k, t, q or x.
    return !text.empty() && (text[0] == 'n' || text[0] == 'm' || text[0] == 'r');
}

std::string formatPlayerName(int64_t player, std::string_view name) {
    return "n" + std::to_string(player) + " " + std::string(name);
}

std::string formatPlayerChat(int64_t player, std::string_view text) {
    return "m" + std::to_string(player) + " " + std::string(text);
}

std::string formatPlayerRoundTrip(int64_t player, int64_t ms) {
    return "r" + std::to_string(player) + " " +
           std::to_string(std::clamp<int64_t>(ms, 0, maxRoundTripMs));
}

PeopleRelayMessage parsePeopleRelayMessage(std::string_view text) {
    if (text.empty()) fail("Empty fast message", text);
    switch (text[0]) {
        case 'n': {
            auto [p, name] = playerAndRest(text);
            // The refused name's reason from nameProblem becomes part of the error text.
            if (auto problem = nameProblem(name)) fail("Bad name (" + *problem + ")", text);
            return PlayerNameMsg{p, std::string(name)};
        }
        case 'm': {
            auto [p, line] = playerAndRest(text);
            if (auto problem = chatProblem(line)) fail("Bad chat line (" + *problem + ")", text);
            return PlayerChatMsg{p, std::string(line)};
        }
        case 'r': {
            auto [p, digits] = playerAndRest(text);
            auto ms = parseNumber(digits);
            // The same range as formatPlayerRoundTrip's clamp; a larger value throws.
            if (!ms || *ms > maxRoundTripMs) fail("Bad round trip message", text);
            return PlayerRoundTripMsg{p, *ms};
        }
        default:
            fail("Unknown fast message", text);
    }
}

}  // namespace brallo::fast
