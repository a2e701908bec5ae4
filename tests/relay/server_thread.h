// A relay server on a thread of the test, on a free loopback port with its log lines kept, and
// the socket back end the relay's tests run on. Used by the relay's socket tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay/server.h"
#include "test_client.h"

namespace brallo::relay::test {

using support::patience;
using support::TestClient;
using namespace std::chrono_literals;

/// The socket back end the servers of these tests use: BRALLO_TEST_IO=epoll runs the suite on
/// epoll (CTest runs it both ways), otherwise the relay picks as it does in use.
inline streams::Streams::Backend testBackend() {
    const char* io = std::getenv("BRALLO_TEST_IO");
    return io && std::string_view(io) == "epoll" ? streams::Streams::Backend::epoll
                                                 : streams::Streams::Backend::automatic;
}

/// A relay server on a thread of the test, listening on a free loopback port; its log lines are
/// kept for the assertions.
class ServerThread {
  public:
    explicit ServerThread(Options options, std::string config = std::string(builtinConfig),
                          std::size_t maxPendingOutput = Server::defaultMaxPendingOutput) {
        options.port = 0;
        options.bind = "127.0.0.1";
        options.io = testBackend();
        auto keep = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        server_ = std::make_unique<Server>(options, std::move(config), keep, maxPendingOutput);
        thread_ = std::thread([this] { server_->run(); });
    }
    ~ServerThread() {
        server_->stop();
        thread_.join();
    }

    std::uint16_t port() const { return server_->port(); }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    /// Waits (bounded) until a log line contains `text`.
    bool waitForLog(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& line : log())
                if (line.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

}  // namespace brallo::relay::test
