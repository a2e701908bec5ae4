/*
 * Converts whole texts into a port, a seed or a signed 32-bit number, throwing ConversionError
 * that names the value, shows the text escaped and says what was expected. Ports and seeds share
 * one digits-only template; the signed form relies on decimalInt32.
 */
#include "brallo/session/numbers.h"

#include <charconv>
#include <string>

#include "brallo/content/config.h"
#include "brallo/text/escape.h"

namespace brallo {
namespace {

std::string quoted(std::string_view text) {
    // Keep the message on one line and readable whatever bytes arrived.
    return "\"" + text::escapeBytes(text, 64) + "\"";
}

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view expected) {
    throw ConversionError("Cannot convert " + std::string(what) + " " + quoted(text) +
                          ": expected " + std::string(expected));
}

// Refuses empty text and any sign or space, so from_chars below only has overflow left to catch.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

template <typename T>
T parseDigits(std::string_view text, std::string_view what, std::string_view expected) {
    if (!allDigits(text)) fail(what, text, expected);
    T value{};
    // For a port, "65536" passes allDigits, but from_chars reports it out of range and the text is
    // refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) fail(what, text, expected);
    return value;
}

}  // namespace

uint16_t parsePort(std::string_view text, std::string_view what) {
    return parseDigits<uint16_t>(text, what, "digits from 0 to 65535");
}

uint32_t parseSeed(std::string_view text, std::string_view what) {
    return parseDigits<uint32_t>(text, what, "digits from 0 to 4294967295");
}

int32_t parseInt32(std::string_view text, std::string_view what) {
    // decimalInt32 gives nothing for a text it refuses, and fail then throws.
    if (auto value = decimalInt32(text)) return *value;
    fail(what, text, "a signed 32-bit decimal number");
}

}  // namespace brallo
