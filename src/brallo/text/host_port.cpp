#include "brallo/text/host_port.h"

#include <charconv>

namespace brallo::text {

HostPort parseHostPort(std::string_view text, std::uint16_t defaultPort, std::uint16_t lowestPort) {
    HostPort address{std::string(text), defaultPort};
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string_view port = text.substr(colon + 1);
        bool digitsOnly = !port.empty() && port.find_first_not_of("0123456789") == port.npos;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // digitsOnly refuses an empty port or a sign; the end check refuses trailing bytes; ec
        // catches a value too large for unsigned; the range check catches the rest.
        if (!digitsOnly || ec != std::errc{} || end != port.data() + port.size() ||
            value < lowestPort || value > 65535) {
            throw HostPortError("bad port \"" + std::string(port) + "\" in \"" + std::string(text) +
                                "\": expected " + std::to_string(lowestPort) + " to 65535");
        }
        address.port = static_cast<std::uint16_t>(value);
        address.host = std::string(text.substr(0, colon));
    }
    if (address.host.empty()) address.host = "127.0.0.1";
    return address;
}

}  // namespace brallo::text
