// A UDP socket for the LAN discovery tests: bound on loopback (any 127.x address, so a test can
// play several sources), sending raw bytes and receiving with a deadline. Used by the
// announcer's and the finder's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brallo::support {

struct Datagram {
    std::string bytes;
    std::string from;  ///< dotted address
    std::uint16_t port = 0;
};

class Udp {
  public:
    /// Bound to `address`:`port` (0: a free one); throws std::runtime_error when it cannot.
    explicit Udp(const std::string& address = "127.0.0.1", std::uint16_t port = 0,
                 bool broadcast = false);
    ~Udp();
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    std::uint16_t port() const { return port_; }
    /// False when the system refused (a broadcast address without a route, say).
    bool send(std::string_view bytes, const std::string& address, std::uint16_t port);
    /// The next datagram within `limit` (of any size up to 64 KiB).
    std::optional<Datagram> receive(std::chrono::milliseconds limit);

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

/// A UDP port nothing on loopback is bound to right now.
std::uint16_t freeUdpPort();

}  // namespace brallo::support
