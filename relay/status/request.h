// The reader of an HTTP request head as it arrives on the status port: the request line (method
// and path) and the few headers a WebSocket handshake needs; the rest is skipped up to a size
// limit. Called by the status HTTP
// server for every read and by its fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brallo::relay::status {

/// Most bytes a request head may take, headers included.
inline constexpr std::size_t maxRequestHead = 4096;

struct RequestHead {
    enum class State { incomplete, complete, bad, tooLarge } state = State::incomplete;
    std::string method;  ///< upper-case letters
    std::string path;    ///< starts with '/', without the query
    bool http11 = false;  ///< HTTP/1.1 rather than 1.0
    /// The headers of a WebSocket handshake, as sent (the last of a name counts); "" if absent.
    std::string upgrade, connection, websocketKey, websocketVersion;
    /// Bytes after the head's end (the head is all a visitor may send before the answer).
    std::size_t extra = 0;
};

/// Reads the bytes received so far. Complete once the empty line that ends the head has come;
/// bad when the request line is not "METHOD /path HTTP/1.x"; tooLarge when `maxRequestHead`
/// bytes have come without the end of the head.
RequestHead readRequestHead(std::string_view bytes);

}  // namespace brallo::relay::status
