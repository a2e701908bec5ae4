// The real brallo-relay for tests: started on a free loopback port with its log in a file (so
// thousands of log lines never block it on a full pipe), with its log searchable and its open
// descriptors counted from /proc; it must end cleanly on SIGTERM. Used by the relay's hostile
// tests and the end-to-end tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace brallo::support {

/// The brallo-relay of this build.
std::string relayPath();

class RelayProcess {
  public:
    /// `options` are added to --port 0 --bind 127.0.0.1; the log goes to `logPath` (empty: a
    /// temporary file). Throws when no port is logged within 10 s.
    explicit RelayProcess(const std::vector<std::string>& options, const std::string& logPath = "");
    /// Ends the relay with SIGTERM: it must stop cleanly, with no sanitizer report in its log.
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    Process& process() { return *process_; }
    std::string log() const { return process_->err(); }
    /// Lines of the log that contain `text`.
    std::vector<std::string> logLines(const std::string& text) const;
    /// Waits (bounded) until `count` lines contain `text`.
    bool waitForLines(const std::string& text, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Descriptors the relay holds open right now.
    std::size_t openDescriptors() const;

  private:
    std::unique_ptr<Process> process_;
    std::uint16_t port_ = 0;
};

}  // namespace brallo::support
