// Names are checked byte by byte; chat lines are decoded as UTF-8 one code point at a time.
#include "brallo/text/people_text.h"

#include <cstdint>

namespace brallo::text {

namespace {

bool printableAscii(char c) {
    return c >= 0x20 && c <= 0x7E;
}

/// Code points a chat line must not hold: controls, and the ones that move or reorder the text
/// around them on a screen or terminal.
bool refusedCodePoint(std::uint32_t cp) {
    // Refused are C0 controls, DEL and C1, the line and paragraph separators, the bidirectional
    // embeddings and overrides (202A..202E) and the isolates (2066..2069).
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty()) return "a name needs at least one character";
    if (name.size() > maxNameBytes)
        return "a name has at most " + std::to_string(maxNameBytes) + " characters";
    for (char c : name)
        if (!printableAscii(c)) return std::string("a name holds printable ASCII only");
    // front and back are safe here because an empty name was refused above.
    if (name.front() == ' ' || name.back() == ' ')
        return std::string("a name neither starts nor ends with a space");
    return std::nullopt;
}

std::optional<std::string> chatProblem(std::string_view text) {
    if (text.empty()) return "an empty chat line";
    if (text.size() > maxChatBytes)
        return "a chat line has at most " + std::to_string(maxChatBytes) + " bytes";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0, least = 0;
        // The lead byte fixes the length and the smallest code point that length may encode. C0
        // and C1 are left out as leads because they could only start overlong two-byte forms, and
        // F5 and above are left out because they start values past 0x10FFFF.
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07u, least = 0x10000;
        } else {
            return std::string("a chat line is UTF-8");
        }
        // A sequence cut off by the end of the line is refused rather than read past it.
        if (i + length > text.size()) return std::string("a chat line is UTF-8");
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::string("a chat line is UTF-8");
            // Each continuation byte adds six bits: C3 A9 starts with cp 0x03 and gives (0x03 <<
            // 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // An overlong form decodes below least (E0 80 80 gives 0 < 0x800) and is refused, as are
        // surrogate values.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::string("a chat line is UTF-8");
        if (refusedCodePoint(cp)) return std::string("a chat line holds no control characters");
        i += length;
    }
    return std::nullopt;
}

std::string sanitizeName(std::string_view wanted) {
    std::string name;
    for (char c : wanted)
        if (printableAscii(c)) name.push_back(c);
    // Leading spaces are trimmed before the cut so that they do not use up the 16 bytes. An empty
    // or all-space result gives "player".
    const auto first = name.find_first_not_of(' ');
    if (first == name.npos) return "player";
    name.erase(0, first);
    if (name.size() > maxNameBytes) name.resize(maxNameBytes);
    // This trims again after the cut, which may leave a trailing space. find_last_not_of cannot be
    // npos here, because the first byte is a non-space.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

}  // namespace brallo::text
