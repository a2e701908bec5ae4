// Connecting a TCP socket to a host name or address and a port, as getaddrinfo resolves it (IPv4
// or IPv6), trying each address in turn. Used by the bot's channel, the bot's load mode and the
// spectator; listen.h is the other side.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

namespace brallo::streams {

/// One try at one address: a connected socket, or -1 with `error` set to why not.
using ConnectTry = std::function<int(const addrinfo& address, std::string& error)>;

/// Tries `connectOne` on every address of `host`:`port` until one connects and returns its
/// socket. Otherwise -1 with `error` set to "Cannot resolve \"HOST\": ..." or to
/// "Cannot connect to " + `what` + "HOST:PORT: " and the last try's reason ("no address" without
/// any).
int connectTcp(const std::string& host, std::uint16_t port, const std::string& what,
               const ConnectTry& connectOne, std::string& error);

/// The first address of `host`:`port`, for callers that connect many sockets themselves.
/// Returns false with `error` set to "Cannot resolve \"HOST\": ..." when it has none.
bool resolveTcp(const std::string& host, std::uint16_t port, sockaddr_storage& address,
                socklen_t& length, std::string& error);

}  // namespace brallo::streams
