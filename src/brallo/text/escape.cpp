#include "brallo/text/escape.h"

namespace brallo::text {

std::string escapeBytes(std::string_view bytes, std::size_t most) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes.substr(0, most)) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    if (bytes.size() > most) out += "...";
    return out;
}

}  // namespace brallo::text
