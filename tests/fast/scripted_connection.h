// A connection to a relay that the test scripts: the relay's messages are queued by the test,
// the client's are kept. For the fast client's session, rejoin and people tests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/fast/connection.h"

namespace brallo::fast::testing_support {

class ScriptedConnection final : public Connection {
  public:
    std::deque<std::string> incoming;
    std::vector<std::string> sent;
    bool closed = false;  ///< once `incoming` is empty, the relay has closed the connection

    void send(std::string_view text) override { sent.emplace_back(text); }
    std::string_view receive() override {
        if (auto text = receiveWithin(0)) return *text;
        throw std::runtime_error("nothing to receive");
    }
    std::optional<std::string_view> receiveWithin(int64_t) override {
        if (incoming.empty()) {
            if (closed) throw std::runtime_error("The server closed the connection");
            return std::nullopt;
        }
        current_ = incoming.front();
        incoming.pop_front();
        return current_;
    }

  private:
    std::string current_;
};

}  // namespace brallo::fast::testing_support
