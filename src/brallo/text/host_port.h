// The one reader of a server address as people type it: "host", "host:port", ":port" or
// nothing. Used by the client's connect prompt, the bot's command line and the fault proxy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brallo::text {

/// A port that is not plain digits within the range asked for.
struct HostPortError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HostPort {
    std::string host;
    std::uint16_t port;
};

/// Splits `text` at its first ':'. Without a port, `defaultPort`; an empty host is "127.0.0.1".
/// The port must be decimal digits from `lowestPort` to 65535; otherwise throws HostPortError
/// naming the port and the text.
HostPort parseHostPort(std::string_view text, std::uint16_t defaultPort,
                       std::uint16_t lowestPort = 0);

}  // namespace brallo::text
