// The message channels over the real connection to the relay server: the game's one (blocking,
// never reading past a message) and the fast client's one, which reads ahead into a buffer and
// waits no longer than asked. Used by match setup and the main loops.
#pragma once

#include <SDL_net.h>

#include "brallo/fast/connection.h"
#include "brallo/frame/frame.h"
#include "brallo/net/net.h"
#include "brallo/session/protocol.h"

namespace brallo {

class SocketChannel final : public MessageChannel {
  public:
    explicit SocketChannel(oskasdl::TCPSocket socket) : socket_(socket) {}
    void send(std::string_view text) override { net::sendStr(socket_, text); }
    std::string_view receive() override { return net::receiveStr(socket_); }

  private:
    oskasdl::TCPSocket socket_;
};

/// Once a connection has offered the fast protocol, every read of it goes through this channel:
/// it keeps the bytes it read beyond a message for the next one.
class FastSocketChannel final : public fast::Connection {
  public:
    /// Does not own `socket`.
    explicit FastSocketChannel(oskasdl::TCPSocket socket);
    ~FastSocketChannel() override;
    FastSocketChannel(const FastSocketChannel&) = delete;
    FastSocketChannel& operator=(const FastSocketChannel&) = delete;

    void send(std::string_view text) override { net::sendStr(socket_, text); }
    /// Throws oskasdl::SDLNetException at the end of the stream.
    std::string_view receive() override;
    std::optional<std::string_view> receiveWithin(int64_t timeoutMs) override;
    /// Bytes read that do not yet form a whole message, or a whole message waiting.
    bool buffered() const { return decoder_.buffered() > 0; }
    /// Waits at most `timeoutMs` until bytes can be read.
    void waitReadable(uint32_t timeoutMs);

  private:
    /// One read of what the socket holds if bytes arrive within `timeoutMs`; false otherwise.
    bool readSome(uint32_t timeoutMs);

    oskasdl::TCPSocket socket_;
    SDLNet_SocketSet set_ = nullptr;
    frame::FrameDecoder decoder_;
    std::string current_;
};

}  // namespace brallo
