// The fault proxy on a thread of the test, forwarding to a relay on loopback: started with the
// object, stopped and joined with its end. Used by the end-to-end tests that put bots or the
// window client behind the proxy (they link brallo-faultproxy).
#pragma once

#include <cstdint>
#include <thread>

#include "faultproxy.h"

namespace brallo::e2e {

class ProxyThread {
  public:
    ProxyThread(std::uint16_t relayPort, const faultproxy::Faults& faults)
        : proxy_("127.0.0.1", relayPort, faults), thread_([this] { proxy_.run(); }) {}
    ~ProxyThread() {
        proxy_.stop();
        thread_.join();
    }
    ProxyThread(const ProxyThread&) = delete;
    ProxyThread& operator=(const ProxyThread&) = delete;

    faultproxy::FaultProxy& proxy() { return proxy_; }
    /// Where the clients behind the proxy connect.
    std::uint16_t port() const { return proxy_.port(); }

  private:
    faultproxy::FaultProxy proxy_;  // before the thread, which runs it from its first moment
    std::thread thread_;
};

}  // namespace brallo::e2e
