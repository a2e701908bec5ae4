// A stand-in for a relay's spectator port in the tests of the live view: listens on a free
// loopback port and serves every connection a script (the match list at once, then after the
// spectator's line a record stream, whole or in pieces with pauses, then a close or silence).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brallo::support {

struct SpectatorScript {
    std::string list;                    ///< sent on connect
    std::string stream;                  ///< sent once the spectator's line has come
    std::size_t piece = 0;               ///< 0: the stream at once; else pieces of this many bytes
    std::chrono::milliseconds pause{0};  ///< between pieces
    bool closeAfter = true;              ///< false: stays silent with the connection open
};

/// "brallo-spectate 1", the lines, "matches K".
std::string spectatorList(const std::vector<std::string>& matchLines);

class FakeSpectatorPort {
  public:
    explicit FakeSpectatorPort(SpectatorScript script);
    ~FakeSpectatorPort();
    FakeSpectatorPort(const FakeSpectatorPort&) = delete;
    FakeSpectatorPort& operator=(const FakeSpectatorPort&) = delete;

    std::uint16_t port() const { return port_; }
    /// The lines the spectators sent, one per connection, without the LF.
    std::vector<std::string> received() const;

  private:
    void serve();
    void serveOne(int fd);

    SpectatorScript script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace brallo::support
