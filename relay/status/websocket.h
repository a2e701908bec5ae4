// WebSocket (RFC 6455) for the browser page's feed, the two halves that read visitors' bytes
// strictly: the handshake's answer to an upgrade request (status thread), and the reader of
// the frames a browser sends afterwards (the relay's event loop, which owns the connection
// from then on). Also the header of the frames the relay sends. Fuzzed by fuzz/websocket_fuzz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "request.h"

namespace brallo::relay::status::websocket {

/// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

struct Handshake {
    bool ok = false;
    std::string response;  ///< the whole answer: 101, or a refusal the caller sends and closes
};

/// The answer to a complete request head asking for an upgrade: GET over HTTP/1.1 with
/// "Upgrade: websocket", "Connection: Upgrade", version 13 and a key of 16 bytes in base64.
Handshake answer(const RequestHead& head);

/// Reads the frames a browser sends: masked, no extensions, text, binary and continuation
/// frames of at most `maxMessage` bytes in all, control frames of at most 125 bytes.
class FrameReader {
  public:
    /// A whole message may take this many payload bytes; the spectator's one request line
    /// takes 32.
    static constexpr std::size_t maxMessage = 1024;

    enum class State { open, closing, bad };

    /// Takes the next bytes; the payload of data frames goes to the end of `data`. `closing`
    /// once a close frame came (nothing after it counts), `bad` at the first fault.
    State feed(std::string_view bytes, std::string& data);
    State state() const { return state_; }
    /// Why the frames are refused: printable ASCII.
    const std::string& problem() const { return problem_; }

  private:
    State fail(const std::string& why);

    State state_ = State::open;
    std::string pending_;         ///< an incomplete frame
    bool inMessage_ = false;      ///< a fragmented message waits for its continuation
    std::size_t messageBytes_ = 0;
    std::string problem_;
};

/// The header of one unfragmented binary frame of `payload` bytes from the server (unmasked).
std::string binaryHeader(std::size_t payload);

}  // namespace brallo::relay::status::websocket
