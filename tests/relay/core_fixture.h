// The relay core in memory with a clock the test moves: clients connect, speak framed messages and
// hear what the core sends them, decoded per client. Reads nothing from the network; used by the
// core tests of the fast protocol, of rejoins and of the people of a match.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/core/relay.h"

namespace brallo::relay::test {

using Messages = std::vector<std::string>;

/// The relay a test starts; seed 11 throughout. The defaults: two players, 10 ms ticks, the
/// relay's own timeout and rejoin window, no bots, a flat world, no records.
struct CoreSetup {
    std::int32_t players = 2;
    std::chrono::milliseconds tick{10};
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds rejoinWithin{60000};
    std::optional<std::chrono::milliseconds> fillBotsAfter{};
    bool world = true;  ///< false: a configuration without a world (no digests to compare)
    std::string recordDir{};
};

/// The harness. Its state is public so that tables of cases can act on it through a reference.
class CoreFixture : public testing::Test {
  public:
    /// A new relay; what the last one sent, closed and logged is forgotten, the clock at zero.
    void start(const CoreSetup& setup = {});
    /// A client through its setup: `greeting` first (empty: the game's protocol, no greeting),
    /// then its `name` if any, then the setup questions and "ok".
    ClientId join(std::string_view greeting, std::string_view name = {});
    /// Two clients that greet with `greeting` in a started match; the clock counts from here.
    /// Their setup answers are still to be heard.
    std::pair<ClientId, ClientId> startPair(const CoreSetup& setup, std::string_view greeting);

    void say(ClientId id, std::initializer_list<std::string_view> messages);
    void say(ClientId id, const std::string& message) { say(id, {std::string_view(message)}); }
    void sayRaw(ClientId id, const std::string& bytes);
    /// Moves the clock to `since` the match's start and lets the relay act.
    void at(std::chrono::milliseconds since);
    /// Takes what the relay would send: decoded into `received_`, as bytes into `raw_`.
    void collect();

    /// The messages a client got since the last call.
    Messages fresh(ClientId id) { return std::exchange(received_[id], {}); }
    /// Drops what these clients heard so far (their setup answers, say).
    void forget(std::initializer_list<ClientId> ids);
    std::string lastLog() const { return log_.empty() ? std::string() : log_.back(); }
    bool logged(const std::string& text) const { return loggedCount(text) > 0; }
    std::size_t loggedCount(const std::string& text) const;

    std::vector<std::string> log_;
    std::unique_ptr<Relay> relay_;
    Clock::time_point now_{};
    Clock::time_point started_{};
    std::map<ClientId, Messages> received_;
    std::map<ClientId, std::string> raw_;  ///< the bytes as sent (the spectators' are not framed)
    std::set<ClientId> closed_;
};

/// A fresh folder for a relay's records, removed with them at the end of the test.
class RecordFolder {
  public:
    explicit RecordFolder(const std::string& name);  ///< `name` tells the tests' folders apart
    ~RecordFolder();
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;
    std::string path() const { return dir_.string(); }
    /// The first record file in it (a test that wrote one reads it).
    std::filesystem::path record() const;

  private:
    std::filesystem::path dir_;
};

}  // namespace brallo::relay::test
