/*
 * Runs a relay core in memory for tests: start builds it from a CoreSetup, join and say feed it
 * framed messages at the fixture's clock, and at moves that clock and lets the relay act. Every
 * one of these calls ends in collect, which drains what the relay would send into per-client
 * decoded messages, raw bytes and a set of closed clients. The relay's log lines land in log_ for
 * the logged checks. RecordFolder gives a test a temporary folder for the relay's records.
 */
#include "core_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "framed.h"

namespace brallo::relay::test {

void CoreFixture::start(const CoreSetup& setup) {
    RelaySettings s;
    s.players = setup.players;
    s.seed = 11;
    if (setup.world) {
        // Whatever map name the configuration asks for reads as this same one-line world, so no
        // map file is needed.
        auto readMap = [](const std::string&) { return std::string("b:0|400|800|20\r\n"); };
        s.configs = std::make_shared<const ConfigSet>(
            std::vector<MatchConfig>{checkConfig("test", "map flat\n", setup.players, readMap)});
    } else {
        s.configs = ConfigSet::blind("map map1\n");
    }
    s.tick = setup.tick;
    s.timeout = setup.timeout;
    s.rejoinWithin = setup.rejoinWithin;
    s.fillBotsAfter = setup.fillBotsAfter;
    s.recordDir = setup.recordDir;
    relay_ = std::make_unique<Relay>(s, [this](const std::string& l) { log_.push_back(l); });
    received_.clear();
    raw_.clear();
    closed_.clear();
    // Both clocks return to the clock's epoch, so times in a test are offsets from zero.
    now_ = started_ = Clock::time_point{};
}

ClientId CoreFixture::join(std::string_view greeting, std::string_view name) {
    ClientId id = relay_->connect(now_);
    if (!greeting.empty()) say(id, {greeting});
    if (!name.empty()) say(id, "name " + std::string(name));
    say(id, {"count?", "me?", "seed?", "config?", "ok"});
    return id;
}

std::pair<ClientId, ClientId> CoreFixture::startPair(const CoreSetup& setup,
                                                     std::string_view greeting) {
    start(setup);
    ClientId a = join(greeting);
    ClientId b = join(greeting);
    started_ = now_;
    return {a, b};
}

void CoreFixture::say(ClientId id, std::initializer_list<std::string_view> messages) {
    relay_->receive(id, support::framed(messages), now_);
    collect();
}

void CoreFixture::sayRaw(ClientId id, const std::string& bytes) {
    relay_->receive(id, bytes, now_);
    collect();
}

void CoreFixture::at(std::chrono::milliseconds since) {
    now_ = started_ + since;
    relay_->advance(now_);
    collect();
}

void CoreFixture::collect() {
    for (auto& out : relay_->takeOutgoing()) {
        raw_[out.client] += out.bytes;
        // Each outgoing chunk is decoded with a new decoder. raw_ gets the bytes undecoded, which
        // is how spectators' unframed output stays visible.
        frame::FrameDecoder decoder;
        decoder.feed(out.bytes);
        while (auto m = decoder.next()) received_[out.client].push_back(*m);
        if (out.close) closed_.insert(out.client);
    }
}

void CoreFixture::forget(std::initializer_list<ClientId> ids) {
    for (ClientId id : ids) received_[id].clear();
}

std::size_t CoreFixture::loggedCount(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

RecordFolder::RecordFolder(const std::string& name)
    : dir_(std::filesystem::temp_directory_path() /
           ("brallo-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
}

RecordFolder::~RecordFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path RecordFolder::record() const {
    // Returns whichever entry iteration yields first, so a test should leave just one record in
    // the folder. An empty folder throws.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) return entry.path();
    throw std::runtime_error("no record in " + dir_.string());
}

}  // namespace brallo::relay::test
