// The WebSocket handshake (RFC 6455) from both ends: the accept key a server answers and a
// client checks, the upgrade request a client sends, and the strict reader of a server's answer.
// Used by the relay's status port (the accept key) and the bot's load mode (the client's half).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brallo::websocket {

/// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

/// Whether a comma-separated header value (Upgrade, Connection) holds `token`, compared
/// without case; `token` is lower-case.
bool hasToken(std::string_view value, std::string_view token);

/// A Sec-WebSocket-Key: the 16 bytes (random, from the caller) in base64.
std::string clientKey(const std::array<std::uint8_t, 16>& bytes);

/// "GET `path` HTTP/1.1" with Host, the upgrade's headers, version 13 and `key`, and the empty
/// line that ends it.
std::string upgradeRequest(std::string_view host, std::string_view path, std::string_view key);

/// Reads a server's answer to the upgrade request as it arrives: accepted once a head of
/// "HTTP/1.1 101" with "Upgrade: websocket", "Connection: Upgrade" and the right
/// Sec-WebSocket-Accept has come whole; refused at the first fault, or when `maxHead` bytes
/// came without the head's end. The bytes after the head are the server's first frames.
class AnswerReader {
  public:
    static constexpr std::size_t maxHead = 4096;

    enum class State { incomplete, accepted, refused };

    /// `key`: the Sec-WebSocket-Key the request sent.
    explicit AnswerReader(std::string_view key) : expected_(acceptKey(key)) {}

    /// Takes the next bytes; nothing more is read once accepted or refused.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    /// Once accepted: the bytes that came after the head (given away: empty afterwards).
    std::string takeRest();
    /// Why the answer is refused: printable ASCII.
    const std::string& problem() const { return problem_; }

  private:
    State refuse(std::string why);

    std::string expected_;
    State state_ = State::incomplete;
    std::string bytes_;  ///< the head so far, then what follows it
    std::string problem_;
};

}  // namespace brallo::websocket
