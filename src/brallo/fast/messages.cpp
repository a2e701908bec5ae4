/*
 * Encodes and decodes the fast protocol's messages. Each format function builds one text from a
 * letter and numbers passed through number(). Each parse function splits one text with splitSpace,
 * parseNumber and tickOf, and throws FastProtocolError through fail() with the text quoted.
 * Numbers on the wire are strict decimals of at most 18 digits, so parsing cannot overflow int64
 * and formatting refuses anything parsing would reject. The negotiation parsers return nothing
 * instead of throwing, so a client can fall back to the game's protocol.
 */
#include "brallo/fast/messages.h"

#include "brallo/text/escape.h"

namespace brallo::fast {
namespace {

// Eighteen nines stay below the int64 maximum of about 9.22e18, matching maxDigits.
constexpr int64_t maxNumber = 999'999'999'999'999'999;  // 18 digits

[[noreturn]] void fail(std::string_view what, std::string_view text) {
    throw FastProtocolError(std::string(what) + ": \"" + text::escapeBytes(text, 64) + "\"");
}

/// `text` split at its first space; nothing without one.
std::optional<std::pair<std::string_view, std::string_view>> splitSpace(std::string_view text) {
    // Only the first space splits, so the second part may hold more spaces: "5 a b" gives ("5", "a
    // b"). Either part may be empty, and parseNumber then refuses an empty number.
    std::size_t space = text.find(' ');
    if (space == text.npos) return std::nullopt;
    return std::pair{text.substr(0, space), text.substr(space + 1)};
}

std::string number(int64_t n) {
    // Negatives and numbers over 18 digits are refused, so every formatted number parses back.
    if (n < 0 || n > maxNumber) {
        throw FastProtocolError("Number outside the wire's 18 digits: " + std::to_string(n));
    }
    return std::to_string(n);
}

std::string_view checkedCommand(std::string_view command) {
    // Only the length is checked here; normalizeCommand reduces the letters.
    if (command.size() != 3) fail("A command must be three bytes", command);
    return command;
}

/// A tick number of the stream: strict decimal, at least 1.
int64_t tickOf(std::string_view digits, std::string_view whole) {
    auto t = parseNumber(digits);
    // Tick 0 is refused because the stream's ticks start at 1.
    if (!t || *t < 1) fail("Bad tick number in fast message", whole);
    return *t;
}

std::optional<uint64_t> parseHexDigest(std::string_view text) {
    // Exactly 16 lower-case digits fill the 64 bits, 4 per digit; an upper-case digit returns
    // nothing.
    if (text.size() != 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

std::optional<int64_t> parseNumber(std::string_view text) {
    // Eighteen digits cannot overflow value * 10 + digit. Leading zeros are accepted, e.g. "007"
    // gives 7.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string normalizeCommand(std::string_view command) {
    checkedCommand(command);
    std::string out = "___";
    // Any other byte becomes '_', e.g. "xrS" gives "_r_".
    if (command[0] == 'j' || command[0] == 'c') out[0] = command[0];
    if (command[1] == 'l' || command[1] == 'r') out[1] = command[1];
    if (command[2] == 's') out[2] = 's';
    return out;
}

std::optional<int64_t> parseGreeting(std::string_view text) {
    constexpr std::string_view prefix = "fast? ";
    if (!text.starts_with(prefix)) return std::nullopt;
    auto v = parseNumber(text.substr(prefix.size()));
    // Version 0 or a malformed number returns nothing rather than throwing.
    if (!v || *v < 1) return std::nullopt;
    return v;
}

std::string formatGreeting(int64_t offered) {
    return "fast? " + number(offered);
}

std::optional<FastReply> parseFastReply(std::string_view text, int64_t offered) {
    constexpr std::string_view prefix = "fast ";
    if (!text.starts_with(prefix)) return std::nullopt;
    auto parts = splitSpace(text.substr(prefix.size()));
    if (!parts) return std::nullopt;
    auto v = parseNumber(parts->first);
    auto ms = parseNumber(parts->second);
    // For example, "fast 2 16" gives version 2 with 16 ms ticks, while "fast 3 16" against an
    // offered 2 returns nothing.
    if (!v || *v < 1 || *v > offered || !ms || *ms < minTickMs || *ms > maxTickMs) {
        return std::nullopt;
    }
    return FastReply{*v, *ms};
}

std::string formatFastReply(const FastReply& reply) {
    return "fast " + number(reply.version) + " " + number(reply.tickMs);
}

Mode parseMode(std::string_view text) {
    if (text == modeFastText) return Mode::fast;
    if (text == modeLockstepText) return Mode::lockstep;
    fail("Expected \"mode fast\" or \"mode lockstep\" at the start of the match, got", text);
}

std::string_view formatMode(Mode mode) {
    return mode == Mode::fast ? modeFastText : modeLockstepText;
}

std::string formatCommand(int64_t tick, std::string_view command) {
    return "c" + number(tick) + " " + std::string(checkedCommand(command));
}

std::string formatDigest(int64_t tick, uint64_t digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "d" + number(tick) + " ";
    // Sixteen nibbles from the top, zero-padded to a fixed width: digest 0x1F gives
    // "000000000000001f", the form parseHexDigest requires.
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(hex[(digest >> shift) & 0xF]);
    return out;
}

std::string formatPing(int64_t n) {
    return "p" + number(n);
}

ClientMessage parseClientMessage(std::string_view text) {
    if (text.empty()) fail("Empty fast message", text);
    const std::string_view rest = text.substr(1);
    switch (text[0]) {
        case 'c': {
            auto parts = splitSpace(rest);
            if (!parts) fail("Bad fast command message", text);
            int64_t t = tickOf(parts->first, text);
            // The three bytes are kept as sent; only their count is checked.
            if (parts->second.size() != 3) fail("A command must be three bytes", text);
            return CommandMsg{t, std::string(parts->second)};
        }
        case 'd': {
            auto parts = splitSpace(rest);
            if (!parts) fail("Bad fast digest message", text);
            int64_t t = tickOf(parts->first, text);
            // For example, d100 is accepted and d120 refused.
            if (t % digestPeriod != 0) fail("Digest of a tick that is not a multiple of 50", text);
            auto d = parseHexDigest(parts->second);
            if (!d) fail("A digest must be 16 lower-case hexadecimal digits", text);
            return DigestMsg{t, *d};
        }
        case 'p': {
            auto n = parseNumber(rest);
            if (!n) fail("Bad fast ping message", text);
            return PingMsg{*n};
        }
        default:
            fail("Unknown fast message", text);
    }
}

std::string formatPlayerCommand(int64_t player, std::string_view command) {
    return "k" + number(player) + " " + std::string(checkedCommand(command));
}

std::string formatTick(int64_t tick, std::optional<int64_t> margin) {
    std::string out = "t" + number(tick) + " ";
    if (!margin) return out + "-";
    // A negative margin is written as a minus sign and its magnitude, e.g. -7 gives "t12 -7".
    if (*margin < 0) return out + "-" + number(-*margin);
    return out + number(*margin);
}

std::string formatPong(int64_t n) {
    return "q" + number(n);
}

std::string formatMismatch(int64_t tick) {
    return "x" + number(tick);
}

RelayMessage parseRelayMessage(std::string_view text) {
    if (text.empty()) fail("Empty fast message", text);
    const std::string_view rest = text.substr(1);
    switch (text[0]) {
        case 'k': {
            auto parts = splitSpace(rest);
            if (!parts) fail("Bad fast player command message", text);
            // The player number's range is left to the session.
            auto p = parseNumber(parts->first);
            if (!p) fail("Bad player number in fast message", text);
            if (parts->second.size() != 3) fail("A command must be three bytes", text);
            return PlayerCommandMsg{*p, std::string(parts->second)};
        }
        case 't': {
            auto parts = splitSpace(rest);
            if (!parts) fail("Bad fast tick message", text);
            int64_t t = tickOf(parts->first, text);
            std::string_view m = parts->second;
            // A lone "-" means no margin. Otherwise one leading minus is allowed, so "-7" gives -7
            // and "--7" fails.
            if (m == "-") return TickMsg{t, std::nullopt};
            bool negative = m.starts_with('-');
            auto value = parseNumber(negative ? m.substr(1) : m);
            if (!value) fail("Bad margin in fast tick message", text);
            return TickMsg{t, negative ? -*value : *value};
        }
        case 'q': {
            auto n = parseNumber(rest);
            if (!n) fail("Bad fast ping answer", text);
            return PongMsg{*n};
        }
        case 'x': {
            // A mismatch has no space: the whole rest must be the tick.
            return MismatchMsg{tickOf(rest, text)};
        }
        default:
            fail("Unknown fast message", text);
    }
}

}  // namespace brallo::fast
