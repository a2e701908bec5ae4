// A scripted client for tests of the relay: a blocking loopback socket that sends framed or raw
// bytes, receives with bounded waits, runs the setup dialogue, and can leave with a reset
// instead of a close. Used by the relay's tests, the hostile-client tests among them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/frame/frame.h"

namespace brallo::support {

using namespace std::chrono_literals;

/// Every wait of a test is bounded by this, so a broken relay fails the test instead of hanging.
inline constexpr std::chrono::milliseconds patience = 5s;

class TestClient {
  public:
    /// Connects to 127.0.0.1 at `port`. `receiveBuffer` > 0 shrinks the socket's receive buffer
    /// (a client that reads slowly or never); `source` (host order, e.g. 0x7F000002 for
    /// 127.0.0.2), when given, is the loopback address to connect from.
    explicit TestClient(std::uint16_t port, int receiveBuffer = 0, std::uint32_t source = 0);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void close();
    /// Leaves with a TCP reset instead of an orderly close.
    void reset();

    /// Throws when not every byte could be sent.
    void sendRaw(std::string_view bytes);
    void send(std::string_view message);
    /// For clients the relay may already have dropped: false when the server has gone.
    bool trySendRaw(std::string_view bytes);
    bool trySend(std::string_view message);

    /// The next message; nothing when none came within `wait` or the server closed.
    std::optional<std::string> receive(std::chrono::milliseconds wait = patience);

    /// Messages up to and including the next "GoOn" (empty when it does not come), and whether
    /// they came out of one read: the server writes a tick's messages in one send.
    std::vector<std::string> receiveTick(std::chrono::milliseconds wait = patience,
                                         bool* inOneRead = nullptr);

    /// True when the connection is gone: closed by this client, or by the server within `wait`
    /// (messages before that are skipped).
    bool connectionGone(std::chrono::milliseconds wait = patience);

    /// Runs the whole setup dialogue; returns the answers: count, me, seed, configuration.
    std::vector<std::string> setup();
    /// The configuration pieces up to "."; "<cut short>" when the stream ended before it.
    std::string receiveConfig();
    const std::vector<std::string>& configPieces() const { return pieces_; }

  private:
    bool readSome(std::chrono::steady_clock::time_point until);

    int fd_ = -1;
    bool eof_ = false;
    int reads_ = 0;
    frame::FrameDecoder decoder_;
    std::vector<std::string> pieces_;
};

}  // namespace brallo::support
