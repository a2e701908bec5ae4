// Rejoining a fast match (protocol version 2): the seat token, the rejoin request, the relay's
// answer (the match's setup, its confirmed commands from the start in runs, a fresh token) or its
// refusal. Pure code over texts, plus the client's reading of the answer over a Connection.
// Used by the relay (tokens, history), the fast clients (window and bot) and the fuzzers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/fast/connection.h"
#include "brallo/fast/predictor.h"

namespace brallo::fast {

/// The first version that hands out seat tokens and takes rejoins.
inline constexpr int64_t rejoinVersion = 2;
/// A seat token: this many lower-case hexadecimal digits (128 random bits).
inline constexpr std::size_t tokenDigits = 32;
/// How long a client waits for the whole answer to its rejoin.
inline constexpr int64_t rejoinAnswerTimeoutMs = 10'000;
/// Most confirmed ticks a client re-simulates when it rejoins (over 40 hours at 16 ms a tick):
/// a relay cannot make it compute without end.
inline constexpr int64_t maxResumeTicks = 10'000'000;

/// True for exactly tokenDigits lower-case hexadecimal digits.
bool isToken(std::string_view text);

/// `seat <token>`: the relay's token for the client's seat (after `mode fast`, and after a
/// rejoin). Nothing for any text that does not start with "seat "; FastProtocolError for a
/// "seat " whose token is malformed.
std::optional<std::string> parseSeat(std::string_view text);
std::string formatSeat(std::string_view token);

/// `rejoin <token>`: sent instead of the setup dialogue, after `fast 2 <ms>`. Nothing for a text
/// that does not start with "rejoin "; otherwise the rest as it came (checked by the relay).
std::optional<std::string_view> parseRejoin(std::string_view text);
std::string formatRejoin(std::string_view token);

/// `bye`: a client of version 2 leaves the match on purpose; the relay drops its seat at once
/// instead of keeping it for a rejoin.
inline constexpr std::string_view byeText = "bye";

/// `refused <reason>`: the relay will not take the rejoin and closes the connection.
inline constexpr std::string_view refusedPrefix = "refused ";
std::string formatRefused(std::string_view reason);

/// `resume <players> <me> <seed> <confirmed>`: the head of the relay's answer to a rejoin.
struct ResumeMsg {
    int64_t players = 0;
    int64_t me = 0;
    uint32_t seed = 0;
    int64_t confirmed = 0;  ///< the last tick the history confirms
    bool operator==(const ResumeMsg&) const = default;
};
std::string formatResume(const ResumeMsg& head);
/// FastProtocolError unless strict: 1 to 4096 players, me below players, a 32-bit seed.
ResumeMsg parseResume(std::string_view text);

/// One step of a match's history: `player`'s command from tick `tick` on (normalised).
struct HistoryChange {
    int64_t tick = 0;
    int32_t player = 0;
    std::string command;
    bool operator==(const HistoryChange&) const = default;
};

/// The history messages: `h` and items separated by single spaces, each either `+<n>` (n more
/// ticks confirmed with the commands in force) or `<p><cmd>` (player p's command from the next
/// confirmed tick on), packed into messages of at most 255 bytes. `changes` in tick order,
/// their ticks at most `confirmed` + 1.
std::vector<std::string> formatHistory(const std::vector<HistoryChange>& changes,
                                       int64_t confirmed);

/// One item of a history message.
struct HistoryItem {
    int64_t ticks = 0;  ///< `+<n>`: n; 0 for a command
    int64_t player = 0;
    std::string command;
    bool operator==(const HistoryItem&) const = default;
};
/// The items of one `h` message; FastProtocolError for anything else.
std::vector<HistoryItem> parseHistory(std::string_view text);

/// What a rejoin brought back: the match caught up to the relay's confirmed tick, and the seat's
/// next token.
struct Resumed {
    Predictor predictor;
    std::string token;
    int64_t tickMs = 0;
};

/// Makes the world after setup from the relay's answer (player count, own number, seed,
/// configuration text), as the setup dialogue's answers make it; throws what it refuses.
using WorldMaker =
    std::function<game::World(int32_t players, int32_t me, uint32_t seed, std::string_view config)>;

/// The world after setup from a rejoin's answer, as the setup dialogue's answers make it (no
/// map yet: the caller loads the map `mapName` names). Throws what parseConfig throws.
game::World setupWorld(int32_t players, int32_t me, uint32_t seed, std::string_view config,
                       std::string& mapName);

/// A relay that sends nothing for this long during a fast match (it confirms a tick every
/// --tick-ms) is taken for a broken connection by a client that can rejoin.
inline constexpr int64_t relaySilenceMs = 5000;
/// How long a client tries to rejoin before it gives up (the relay's default window).
inline constexpr int64_t rejoinTryMs = 60'000;
/// Between two attempts.
inline constexpr int64_t rejoinRetryMs = 500;

/// The limits of reading a rejoin's answer (lower in the fuzzers).
struct ResumeLimits {
    int64_t timeoutMs = rejoinAnswerTimeoutMs;
    int64_t maxTicks = maxResumeTicks;
};

/// The relay refused the rejoin: the reason it gave (escaped for a terminal).
struct RejoinRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// On a connection whose greeting was answered with version 2 or later: sends `rejoin <token>`,
/// reads the answer, makes the world and re-simulates every confirmed tick of the history,
/// showing each to `afterStep` (no digest is reported for these). Throws RejoinRefused on
/// `refused ...`, ProtocolError on anything else that breaks the answer or when it does not come
/// whole within limits.timeoutMs, and what the connection throws.
Resumed rejoin(Connection& relay, std::string_view token, int64_t tickMs, const WorldMaker& make,
               const Predictor::AfterStep& afterStep = {}, const ResumeLimits& limits = {});

}  // namespace brallo::fast
