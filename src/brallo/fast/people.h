// The fast protocol's messages about people (version 2): a player's name, chat lines and the
// round trip each client measures. Pure code over texts (the rules for names and chat lines are
// brallo-text's); used by the fast client, the relay and the fuzzers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brallo/text/people_text.h"

namespace brallo::fast {

/// The first version that speaks of people (names, chat, round trips).
inline constexpr int64_t peopleVersion = 2;

using text::chatProblem;
using text::maxChatBytes;
using text::maxNameBytes;
using text::nameProblem;
using text::sanitizeName;
/// Round trips above this (ms) are reported as this.
inline constexpr int64_t maxRoundTripMs = 999'999;
/// The login name ($USER, else $LOGNAME) made valid by sanitizeName.
std::string defaultName();

// --- Before "ok", client to relay ---

/// "name <text>" (text not checked).
std::string formatNameMessage(std::string_view name);
/// The text after "name ", or nothing when `message` is not a name message.
std::optional<std::string_view> parseNameMessage(std::string_view message);

// --- During the match, client to relay ---

/// `m<text>`: a chat line.
struct ChatMsg {
    std::string text;
    bool operator==(const ChatMsg&) const = default;
};
/// `r<ms>`: the client's round trip to the relay.
struct RoundTripMsg {
    int64_t ms = 0;
    bool operator==(const RoundTripMsg&) const = default;
};
using PeopleClientMessage = std::variant<ChatMsg, RoundTripMsg>;

/// A message of a version-2 client that belongs here (`m` or `r`).
bool isPeopleClientMessage(std::string_view text);
std::string formatChat(std::string_view text);
/// `ms` clamped to 0..maxRoundTripMs.
std::string formatRoundTrip(int64_t ms);
/// `m` with any text (its rules are checked by chatProblem, so that a bad line can be dropped
/// rather than end the connection), or `r` with a strict decimal up to maxRoundTripMs. Throws
/// FastProtocolError otherwise.
PeopleClientMessage parsePeopleClientMessage(std::string_view text);

// --- During the match, relay to client ---

/// `n<p> <name>`: player `p`'s name.
struct PlayerNameMsg {
    int64_t player = 0;
    std::string name;
    bool operator==(const PlayerNameMsg&) const = default;
};
/// `m<p> <text>`: player `p` said `text`.
struct PlayerChatMsg {
    int64_t player = 0;
    std::string text;
    bool operator==(const PlayerChatMsg&) const = default;
};
/// `r<p> <ms>`: player `p`'s round trip.
struct PlayerRoundTripMsg {
    int64_t player = 0;
    int64_t ms = 0;
    bool operator==(const PlayerRoundTripMsg&) const = default;
};
using PeopleRelayMessage = std::variant<PlayerNameMsg, PlayerChatMsg, PlayerRoundTripMsg>;

/// A message of the relay that belongs here (`n`, `m` or `r`).
bool isPeopleRelayMessage(std::string_view text);
std::string formatPlayerName(int64_t player, std::string_view name);
std::string formatPlayerChat(int64_t player, std::string_view text);
std::string formatPlayerRoundTrip(int64_t player, int64_t ms);
/// One of the three, with a valid name or chat line; FastProtocolError otherwise (the player
/// number's range is the session's to check).
PeopleRelayMessage parsePeopleRelayMessage(std::string_view text);

}  // namespace brallo::fast
