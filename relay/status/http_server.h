// The status port: a small HTTP/1.1 server on a thread of its own that answers GET and HEAD for
// /metrics, /status and / from the latest published snapshot, and nothing else. Every
// connection has a size and a time limit and there are at most `maxConnections` at once,
// `maxPerAddress` from one address, so whoever reaches the port can hold a few of them for two
// seconds and no more; the relay's event loop never waits for it. Started by the relay's server when --http is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "snapshot.h"

namespace brallo::relay::status {

struct HttpResponse {
    int code = 200;
    std::string contentType;
    std::string body;
};

/// The answer to one request head's method and path (a pure function, for the tests).
HttpResponse respond(const std::string& method, const std::string& path, const SnapshotBox& box);

class HttpServer {
  public:
    static constexpr std::size_t maxConnections = 32;
    /// Connections one address may hold at once: one more makes its oldest unanswered one go,
    /// so a hold from one address leaves the others' scrapes their places.
    static constexpr std::size_t maxPerAddress = 8;
    static constexpr std::chrono::milliseconds connectionLimit{2000};

    /// Binds `host` (a name or an address, resolved now) at `port` (0: a free one) and starts
    /// serving. Throws std::runtime_error when it cannot listen.
    HttpServer(const std::string& host, std::uint16_t port, const SnapshotBox& box);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "host:port" as bound, for the log.
    const std::string& address() const { return address_; }

  private:
    void serve();
    void refuseOne();

    const SnapshotBox& box_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;
    std::thread thread_;
};

}  // namespace brallo::relay::status
