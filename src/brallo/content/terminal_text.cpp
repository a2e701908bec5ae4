/*
 * Copies printable ASCII as it is and writes every other byte as \x followed by two hex digits.
 */
#include "brallo/content/terminal_text.h"

namespace brallo {

std::string terminalText(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast keeps bytes above 0x7F from turning negative, so byte >> 4 stays a valid index
        // into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

}  // namespace brallo
