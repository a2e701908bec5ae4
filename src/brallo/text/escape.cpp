/*
 * Turns any bytes into one line of printable ASCII through one shared escaper; escapeBytes also
 * escapes quote and backslash and shows only a prefix, while terminalText keeps both and never
 * cuts.
 */
#include "brallo/text/escape.h"

namespace brallo::text {

namespace {

std::string escape(std::string_view bytes, bool quotes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && !(quotes && (c == '\\' || c == '"'))) {
            out.push_back(c);
        } else {
            out += "\\x";
            // The high nibble comes first, then the low one, so byte 0xE9 becomes "\xE9".
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

}  // namespace

std::string escapeBytes(std::string_view bytes, std::size_t most) {
    std::string out = escape(bytes.substr(0, most), true);
    if (bytes.size() > most) out += "...";
    return out;
}

std::string terminalText(std::string_view text) {
    return escape(text, false);
}

}  // namespace brallo::text
