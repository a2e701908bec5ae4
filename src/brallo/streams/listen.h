// A listening TCP socket for a host name or address and a port, as getaddrinfo resolves it
// (IPv4 or IPv6). Used by the relay for its spectator port and by its status port's thread.
#pragma once

#include <cstdint>
#include <string>

namespace brallo::streams {

/// A non-blocking, close-on-exec listening socket; `bound` gets the port it holds (useful when
/// `port` is 0). Throws std::runtime_error starting with `what` ("--http: cannot listen on ...").
int listenTcp(const std::string& what, const std::string& host, std::uint16_t port, int backlog,
              std::uint16_t& bound);

}  // namespace brallo::streams
