// The bot's connection to the relay: a blocking POSIX TCP socket carrying framed messages, so the
// bot needs no SDL. Uses the shared framing (brallo/frame/frame.h); called by the bot's match loop.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brallo/fast/connection.h"
#include "brallo/frame/frame.h"

namespace brallo::bot {

/// The connection cannot be made, or a read or write on it failed.
struct ConnectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The server closed the connection (the end of the stream).
struct ConnectionClosed : ConnectionError {
    using ConnectionError::ConnectionError;
};

/// A stop was requested (SIGINT, SIGTERM) while the channel waited.
struct StopRequested : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TcpChannel final : public fast::Connection {
  public:
    /// Connects to `host` (a name or dotted address) at `port`. Throws ConnectionError.
    TcpChannel(const std::string& host, uint16_t port);
    ~TcpChannel() override;
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    void send(std::string_view text) override;
    /// Throws ConnectionClosed at the end of the stream, StopRequested when a stop is pending.
    std::string_view receive() override;
    /// Waits at most `timeoutMs` for a whole message; the same failures as receive().
    std::optional<std::string_view> receiveWithin(int64_t timeoutMs) override;
    /// Waits at most `timeoutUs` until a message is here or more bytes can be read.
    void waitReadable(int64_t timeoutUs);
    void close();
    /// Ends the connection in order: no more sending, then what arrives is read and dropped
    /// until the other side closes too or `timeoutMs` passed, then close(). Closing with unread
    /// bytes would reset the connection, and a reset may overtake the last message sent.
    void closeInOrder(int64_t timeoutMs);

  private:
    /// Reads what the socket holds, waiting at most `timeoutMs` for the first bytes; false
    /// when nothing came.
    bool readSome(int timeoutMs);

    int fd_ = -1;
    frame::FrameDecoder decoder_;
    std::string current_;
};

/// Makes SIGINT and SIGTERM request a stop instead of ending the process; blocking reads then
/// return with StopRequested.
void installStopHandler();
bool stopRequested();

}  // namespace brallo::bot
