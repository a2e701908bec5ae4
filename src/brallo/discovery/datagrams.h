// The datagrams of relay discovery on the LAN: a finder's query (a magic word, a version and a
// nonce, padded to a fixed size) and a relay's answer (the same nonce, where to connect, the
// relay's name and what it is doing), as small texts read strictly and with fixed bounds.
// Used by the relay's announcer, by brallo-find and by their tests and fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brallo::discovery {

/// The UDP port relays listen on for queries and finders send them to: the game's port.
inline constexpr std::uint16_t defaultPort = 11112;

/// Every query is exactly this long (its padding makes it so): larger than any answer, so an
/// answer sent to a forged source is never larger than the query that asked for it.
inline constexpr std::size_t querySize = 320;
inline constexpr std::size_t maxNameBytes = 64;
inline constexpr std::size_t maxMapBytes = 64;
/// Counts above this are sent as this.
inline constexpr std::uint32_t maxCount = 999999;

struct Query {
    std::uint64_t nonce = 0;  ///< echoed by the answers, so that stray answers are told apart
    bool operator==(const Query&) const = default;
};

struct Answer {
    std::uint64_t nonce = 0;    ///< the query's
    std::uint64_t relayId = 0;  ///< random per relay process: one relay reached twice is one
    std::string address;        ///< dotted IPv4 address to connect to
    std::uint16_t port = 0;     ///< TCP port to connect to, 1 to 65535
    std::string name;           ///< 1 to maxNameBytes bytes, any but the line end
    std::string map;            ///< the next match's map; 1 to maxMapBytes bytes, any but '\n'
    std::uint32_t players = 0;  ///< players per match
    std::uint32_t waiting = 0;  ///< players waiting in forming matches
    std::uint32_t running = 0;  ///< matches being played
    bool operator==(const Answer&) const = default;
};

/// The longest answer: its nine lines with every field at its widest (the tests encode one).
inline constexpr std::size_t maxAnswerSize = 32 + 20 + 24 + 11 + 70 + 69 + 3 * 15;
static_assert(maxAnswerSize <= querySize, "an answer may not be larger than its query");

/// A malformed answer; the message names the first fault.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string encodeQuery(const Query& query);
/// The query in `datagram`, or nothing when it is not exactly a query of this version (the
/// relay drops those without a word: a flood of them must cost little).
std::optional<Query> readQuery(std::string_view datagram);

/// Throws std::invalid_argument when a field is out of its bounds (see Answer); counts above
/// maxCount are sent as maxCount.
std::string encodeAnswer(const Answer& answer);
/// Reads an answer strictly: the magic word and version, every field once in its order, each
/// within its bounds, nothing else. Throws FormatError.
Answer readAnswer(std::string_view datagram);

/// `text` made fit for an answer's name: bytes outside printable ASCII become '?', cut to
/// maxNameBytes; an empty text becomes "relay".
std::string fitName(std::string_view text);

/// True for a dotted IPv4 address written the one way: four parts 0 to 255, no leading zeros.
bool isDottedQuad(std::string_view text);

}  // namespace brallo::discovery
