// The reader of an HTTP request head as it arrives on the status port: Boost.Beast's parser
// reads it; this adds the port's own rules (the method, the path, no body) and keeps the few
// headers the answers need. Called by the status HTTP server for every read, its fuzz target
// and its benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brallo::relay::status {

/// Most bytes a request head may take, headers and the empty line that ends it included.
inline constexpr std::size_t maxRequestHead = 4096;

struct RequestHead {
    enum class State { incomplete, complete, bad, tooLarge } state = State::incomplete;
    std::string method;  ///< upper-case letters
    std::string path;    ///< starts with '/', without the query
    bool http11 = false;  ///< HTTP/1.1 rather than 1.0
    /// The headers of a WebSocket handshake, as sent (the last of a name counts); "" if absent.
    std::string upgrade, connection, websocketKey, websocketVersion;
    /// Accept-Encoding, every one of them joined by ", "; "" if absent.
    std::string acceptEncoding;
    /// Bytes after the head's end (the head is all a visitor may send before the answer).
    std::size_t extra = 0;
};

/// Reads the bytes received so far. Complete once the empty line that ends the head has come;
/// bad when the request line is not "METHOD /path HTTP/1.x" (METHOD: 1 to 16 upper-case
/// letters), a header is malformed or the request announces a body; tooLarge when the head does
/// not end within `maxRequestHead` bytes. Lines may end in a bare LF.
RequestHead readRequestHead(std::string_view bytes);

/// Whether an Accept-Encoding value lets the answer be gzip: "gzip" (or "x-gzip"), or "*"
/// while gzip is not named, with a weight other than q=0.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace brallo::relay::status
