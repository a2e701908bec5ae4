// Speaking HTTP by hand to a port on loopback, for the tests of the relay's status port: a
// blocking socket with bounded waits (an attacker's half-open connection too) and one GET.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brallo::support {

class RawConnection {
  public:
    /// `wait` false: the connection is only begun (an attacker does not wait for it). `from`:
    /// the loopback address to connect from (127.0.0.2: another host), or the system's choice.
    /// `limit` bounds the connect and each wait for bytes.
    explicit RawConnection(std::uint16_t port, bool wait = true, const char* from = nullptr,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(2500));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool write(std::string_view bytes);
    /// Everything until the server closes, or what came before the wait (2.5 s) ran out.
    std::string readAll();

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct HttpReply {
    int code = 0;  ///< 0 when no status line came
    std::string head;
    std::string body;
};

/// One request on a fresh connection, read until the server closes.
HttpReply httpGet(std::uint16_t port, const std::string& path, const std::string& method = "GET",
                  std::chrono::milliseconds limit = std::chrono::milliseconds(2500));

/// Binds `fd` to the loopback address `from` (any port) before it connects; false on failure.
bool bindFrom(int fd, const char* from);

}  // namespace brallo::support
