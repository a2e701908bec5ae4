// The address part of a peer name, by which the relay counts connections per host: the lobby's
// setup limit and the spectator port's. Used by the relay core.
#pragma once

#include <string_view>

namespace brallo::relay {

/// "192.0.2.7:5000" and "[2001:db8::1]:5000" without the port; a name without a port (one colon
/// at most for IPv4, none or several for a bare IPv6 address) as it is.
inline std::string_view addressOf(std::string_view peer) {
    if (!peer.empty() && peer.front() == '[') {
        const auto close = peer.find(']');
        return close == peer.npos ? peer : peer.substr(1, close - 1);
    }
    const auto colon = peer.find(':');
    if (colon != peer.npos && peer.find(':', colon + 1) == peer.npos) return peer.substr(0, colon);
    return peer;
}

}  // namespace brallo::relay
