// The fast protocol's messages in both directions: formatting and strict parsing of the
// negotiation, the start, the tick stream and the pings, with the documented limits.
// Pure code over texts (one framed message each); used by the fast client, the relay and fuzzers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace brallo::fast {

/// A message that breaks the fast protocol; the text says what and quotes the message.
struct FastProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The highest version this code speaks: 2 adds seat tokens and rejoin (rejoin.h), names, chat
/// and round trips (people.h).
inline constexpr int64_t version = 2;
/// The client's first message.
inline constexpr std::string_view greeting = "fast? 2";
/// What a client prints before it plays by the game's rules against a relay without the
/// fast protocol.
inline constexpr std::string_view fallbackLine =
    "The relay does not speak the fast protocol; playing by the game's rules";
/// How long a client waits for the answer to the greeting.
inline constexpr int64_t greetingTimeoutMs = 2000;

/// Most digits of a number on the wire.
inline constexpr std::size_t maxDigits = 18;
/// A command's tick may be at most this far after the last tick the relay confirmed.
inline constexpr int64_t maxCommandAhead = 256;
/// Most commands of one client waiting at the relay.
inline constexpr int64_t maxWaitingCommands = 512;
/// Digests are reported for the ticks that are multiples of this.
inline constexpr int64_t digestPeriod = 50;
/// The relay keeps its digests of this many reported ticks.
inline constexpr int64_t keptDigests = 64;
/// Pings answered per second at most.
inline constexpr int64_t maxPingsPerSecond = 20;
/// Tick lengths a relay may announce, in milliseconds.
inline constexpr int64_t minTickMs = 1, maxTickMs = 1000;
/// Every player's command before its first `k`.
inline constexpr std::string_view initialCommand = "___";

/// The strict decimal of the wire: 1 to 18 digits, nothing else. Nothing when `text` is not one.
std::optional<int64_t> parseNumber(std::string_view text);

/// The command with only the letters the world acts on: `j`/`c`/`_`, `l`/`r`/`_`, `s`/`_`.
/// `command` must be three bytes (FastProtocolError otherwise).
std::string normalizeCommand(std::string_view command);

// --- Negotiation and start ---

/// "fast? <v>": the version a client offers (at least 1), or nothing for any other text.
std::optional<int64_t> parseGreeting(std::string_view text);
std::string formatGreeting(int64_t offered = version);

struct FastReply {
    int64_t version = 0;
    int64_t tickMs = 0;
    bool operator==(const FastReply&) const = default;
};
/// "fast <v> <tick-ms>" with v from 1 to `offered` and tick-ms within minTickMs..maxTickMs;
/// nothing for any other text (the client then falls back to the game's protocol).
std::optional<FastReply> parseFastReply(std::string_view text, int64_t offered = version);
std::string formatFastReply(const FastReply& reply);

enum class Mode { fast, lockstep };
inline constexpr std::string_view modeFastText = "mode fast";
inline constexpr std::string_view modeLockstepText = "mode lockstep";
/// "mode fast" or "mode lockstep"; FastProtocolError otherwise.
Mode parseMode(std::string_view text);
std::string_view formatMode(Mode mode);

// --- Client to relay ---

/// `c<t> <cmd>`: the own command for tick `t` (at least 1).
struct CommandMsg {
    int64_t tick = 0;
    std::string command;  ///< exactly three bytes
    bool operator==(const CommandMsg&) const = default;
};
/// `d<t> <16 hex digits>`: the digest of the confirmed world at tick `t`, a multiple of 50.
struct DigestMsg {
    int64_t tick = 0;
    uint64_t digest = 0;
    bool operator==(const DigestMsg&) const = default;
};
/// `p<n>`: a ping.
struct PingMsg {
    int64_t n = 0;
    bool operator==(const PingMsg&) const = default;
};
using ClientMessage = std::variant<CommandMsg, DigestMsg, PingMsg>;

std::string formatCommand(int64_t tick, std::string_view command);
/// The digest as 16 lower-case hexadecimal digits, as in a record's digest lines.
std::string formatDigest(int64_t tick, uint64_t digest);
std::string formatPing(int64_t n);
/// One message of a fast client during play. Throws FastProtocolError for anything else:
/// an unknown letter, a number that is not strict decimal, a tick of 0, a command that is not
/// three bytes, a digest tick that is not a multiple of 50, a digest that is not 16 lower-case
/// hexadecimal digits. The limits that need the relay's state (how far ahead, how many
/// waiting) are the relay's to check.
ClientMessage parseClientMessage(std::string_view text);

// --- Relay to client ---

/// `k<p> <cmd>`: player `p`'s command from the next confirmed tick on.
struct PlayerCommandMsg {
    int64_t player = 0;
    std::string command;  ///< exactly three bytes
    bool operator==(const PlayerCommandMsg&) const = default;
};
/// `t<t> <m>`: tick `t` confirmed; `margin` the milliseconds the own command taken at this
/// tick arrived before its deadline (negative: after), nothing for `-`.
struct TickMsg {
    int64_t tick = 0;
    std::optional<int64_t> margin;
    bool operator==(const TickMsg&) const = default;
};
/// `q<n>`: the answer to ping `n`.
struct PongMsg {
    int64_t n = 0;
    bool operator==(const PongMsg&) const = default;
};
/// `x<t>`: the client's digest of tick `t` did not match.
struct MismatchMsg {
    int64_t tick = 0;
    bool operator==(const MismatchMsg&) const = default;
};
using RelayMessage = std::variant<PlayerCommandMsg, TickMsg, PongMsg, MismatchMsg>;

std::string formatPlayerCommand(int64_t player, std::string_view command);
/// `margin` nothing is written `-`.
std::string formatTick(int64_t tick, std::optional<int64_t> margin);
std::string formatPong(int64_t n);
std::string formatMismatch(int64_t tick);
/// One message of the relay during a fast match. Throws FastProtocolError for anything else
/// (the player number's range is the session's to check).
RelayMessage parseRelayMessage(std::string_view text);

}  // namespace brallo::fast
