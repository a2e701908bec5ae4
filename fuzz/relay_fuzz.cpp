// Fuzz target for the relay's match logic: the input is a script of connections from a few
// addresses, bytes from clients, disconnections and passing time, played against the relay core
// from memory, with the relay simulating its matches (decisions, closing after a win, in-process
// bots). Checks that the relay frees every connection it closes and says nothing more to it
// afterwards, that no address has more setups at once than the limit, that only clients that
// said "ok" play, and that no ready clients wait who could make a match together. Clients may
// greet with the fast protocol's "fast? 1" or "fast? 2" and speak it: only greeted clients hear a
// mode, a greeted client hears "GoOn" only after "mode lockstep", and only clients of version 2
// hear names, chat and round trips. Clients may also rejoin with the seat tokens heard so far (a
// counter stands in for the random source): a rejoin is answered with "resume" or "refused", and
// kept seats are given up in time.
// Built only by the fuzz build (fuzz/run), which caps inputs at mostScriptBytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/frame/frame.h"
#include "relay/core/relay.h"
#include "relay/relay_options.h"

namespace {

using brallo::relay::ClientId;
using brallo::relay::Clock;

void require(bool holds) {
    if (!holds) std::abort();
}

/// Reads the script: one operation byte, then its arguments. Past the end every byte is 0.
class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Every operation costs the relay a few log lines and allocations, so long scripts are slow
// (a kilobyte of connects took 13 ms under the sanitizers) and mostly repeat themselves: a
// match needs about 15 bytes per player to start and 3 per command, and the client caps keep
// every table small. Keep in step with -max_len in fuzz/run.
constexpr std::size_t mostScriptBytes = 512;
constexpr std::size_t mostLiveClients = 64;
constexpr std::size_t mostClientsEver = 128;

constexpr std::size_t setupLimit = 3;
constexpr std::int64_t rejoinWithinMs = 2000;
constexpr std::string_view peers[] = {"192.0.2.1", "192.0.2.2", "2001:db8::7", ""};
constexpr std::string_view questions[] = {"count?", "me?", "seed?", "config?", "ok"};

/// What the harness knows of a client from the bytes each way.
struct Seen {
    std::string_view peer;
    brallo::frame::FrameDecoder said;   ///< from the client
    brallo::frame::FrameDecoder heard;  ///< from the relay
    std::size_t questionsInOrder = 0;
    bool offTheScript = false;  ///< said something else before "ok": the relay must drop it
    std::vector<std::string> answers;
    bool playing = false;  ///< got a "GoOn" or a mode
    bool greeted = false;  ///< said "fast? 1" or "fast? 2" first
    bool people = false;   ///< greeted with "fast? 2": may name itself, hears names and chat
    bool named = false;
    bool greetAnswered = false;
    bool lockstep = false;  ///< heard "mode lockstep"
    bool rejoined = false;  ///< heard "resume": it took a seat back, its setup is over

    bool ready() const { return questionsInOrder == std::size(questions); }
};

// Well-formed messages, so that short scripts reach the ticks.
constexpr std::string_view wellFormed[] = {
    "count?", "me?", "seed?", "config?", "ok", "___", "jls", "c_s", "GoOn", "",
    // the fast protocol
    "fast? 1", "c1 j__", "c2 _rs", "c3 c_s", "c40 _l_", "d50 0123456789abcdef", "p7", "c999 ___",
    "fast? 2", "bye", "rejoin 00000000000000000000000000000000",
    // its version 2: names, chat, round trips
    "name ann", "name a\x1b", "mgg", "m\x1b[2J", "r5", "r9999999"};

// Matches take turns between a simulated configuration (a small map, one kill wins, so the
// scripts reach decisions) and one played without a world.
std::shared_ptr<const brallo::relay::ConfigSet> fuzzConfigs(std::int32_t players) {
    auto readMap = [](const std::string&) {
        return std::string("b:0|400|800|20\r\np:100|330|200|10\r\ns:300|390|0|0\r\n");
    };
    std::vector<brallo::relay::MatchConfig> configs{
        brallo::relay::checkConfig("fuzz", "mode m\nmap small\nwinPoints 1\n", players, readMap),
        {"blind", std::string(brallo::relay::builtinConfig), "", std::nullopt}};
    return std::make_shared<const brallo::relay::ConfigSet>(std::move(configs));
}

brallo::relay::RelaySettings fuzzSettings(std::int32_t players, std::uint8_t flags) {
    brallo::relay::RelaySettings settings;
    settings.players = players;
    settings.seed = 7;
    settings.configs = fuzzConfigs(players);
    settings.tick = std::chrono::milliseconds(16);
    settings.timeout = std::chrono::milliseconds(1000);
    settings.digestEvery = 1;
    settings.setupLimit = setupLimit;
    if (flags & 1) settings.endAfterWin = std::chrono::milliseconds((flags & 2) ? 0 : 300);
    if (flags & 4) settings.fillBotsAfter = std::chrono::milliseconds((flags & 8) ? 0 : 300);
    settings.rejoinWithin = std::chrono::milliseconds((flags & 16) ? 0 : rejoinWithinMs);
    settings.tokenSource = [counter = std::uint64_t{0}](unsigned char* bytes,
                                                        std::size_t size) mutable {
        ++counter;
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i < 8 ? counter >> (8 * i) : 0);
    };
    return settings;
}

class Harness {
  public:
    Harness(std::int32_t players, std::uint8_t flags)
        : players_(players), relay_(fuzzSettings(players, flags), [](const std::string&) {}) {}

    void run(Script& script) {
        while (!script.done()) {
            switch (script.byte() % 7) {
                case 0:
                    if (liveCount_ < mostLiveClients && ever_.size() < mostClientsEver) {
                        std::string_view peer = peers[script.byte() % std::size(peers)];
                        ClientId id = relay_.connect(now_, peer);
                        require(id > 0 && id <= 2 * mostClientsEver);  // fresh ids count up
                        ever_.push_back(id);
                        if (live_.size() <= id) live_.resize(id + 1, false);
                        live_[id] = true;
                        seen_[id].peer = peer;
                        ++liveCount_;
                    }
                    break;
                case 1: {
                    ClientId id = pick(script.byte());
                    std::size_t n = script.byte();
                    say(id, script.bytes(n));
                    break;
                }
                case 2: {
                    ClientId id = pick(script.byte());
                    framed_.clear();
                    brallo::frame::appendFrame(framed_,
                                               wellFormed[script.byte() % std::size(wellFormed)]);
                    say(id, framed_);
                    break;
                }
                case 3:
                    relay_.drop(pick(script.byte()), "disconnected", now_);
                    break;
                case 4:
                    now_ += std::chrono::milliseconds(script.byte());
                    relay_.advance(now_);
                    break;
                case 5:
                    now_ += std::chrono::milliseconds(1001);
                    relay_.advance(now_);
                    break;
                case 6:
                    // A rejoin with a token some client heard, on a connection of its own.
                    if (!tokens_.empty()) {
                        ClientId id = pick(script.byte());
                        framed_.clear();
                        brallo::frame::appendFrame(
                            framed_, "rejoin " + tokens_[script.byte() % tokens_.size()]);
                        say(id, framed_);
                    }
                    break;
            }
            check();
        }
        // Once every client is gone nothing may be left: no match, no client, no timer.
        for (ClientId id : ever_) {
            if (live_[id]) relay_.drop(id, "disconnected", now_);
        }
        check();
        // Seats kept for a rejoin are given up in time, and their matches end.
        now_ += std::chrono::milliseconds(rejoinWithinMs + 100);
        relay_.advance(now_);
        check();
        require(relay_.clientCount() == 0);
        require(relay_.matchCount() == 0);
        require(!relay_.nextDeadline());
    }

  private:
    ClientId pick(std::uint8_t b) { return ever_.empty() ? 0 : ever_[b % ever_.size()]; }

    void say(ClientId id, std::string_view bytes) {
        if (id < live_.size() && live_[id]) {
            Seen& seen = seen_[id];
            seen.said.feed(bytes);
            while (auto message = seen.said.next()) {
                if (seen.ready() || seen.offTheScript) continue;
                if ((*message == "fast? 1" || *message == "fast? 2") &&
                    seen.questionsInOrder == 0 && !seen.greeted) {
                    seen.greeted = true;
                    seen.people = *message == "fast? 2";
                    continue;
                }
                // A valid name, once, before "ok" (a bad one is refused and closed).
                if (seen.people && !seen.named && *message == "name ann") {
                    seen.named = true;
                    continue;
                }
                if (*message == questions[seen.questionsInOrder]) {
                    ++seen.questionsInOrder;
                } else {
                    seen.offTheScript = true;
                }
            }
        }
        relay_.receive(id, bytes, now_);
    }

    void check() {
        for (const auto& out : relay_.takeOutgoing()) {
            // Nothing to a client after its close.
            require(out.client < live_.size() && live_[out.client]);
            // Whole messages only: the length bytes must end exactly at the end.
            std::size_t at = 0;
            while (at < out.bytes.size()) at += 1 + static_cast<unsigned char>(out.bytes[at]);
            require(at == out.bytes.size());
            Seen& seen = seen_[out.client];
            seen.heard.feed(out.bytes);
            while (auto message = seen.heard.next()) {
                // The answer to the greeting comes before the setup's answers.
                if (seen.greeted && !seen.greetAnswered) {
                    seen.greetAnswered = true;
                    continue;
                }
                if (seen.answers.size() < 3) seen.answers.push_back(*message);
                // Only a client that said "ok" plays.
                if (*message == "GoOn") {
                    require(seen.ready());
                    require(!seen.greeted || seen.lockstep);
                    seen.playing = true;
                }
                if (message->starts_with("seat ")) {
                    require(seen.playing && !seen.lockstep);
                    tokens_.push_back(message->substr(5));
                }
                if (message->starts_with("resume ")) {
                    // A rejoin: it plays from here on without the setup dialogue.
                    require(seen.greeted && !seen.playing && seen.offTheScript);
                    seen.playing = true;
                    seen.rejoined = true;
                }
                // Names, chat and round trips reach only clients of version 2 in a fast match.
                if (seen.playing && !seen.lockstep && message->size() > 1 &&
                    (message->front() == 'n' || message->front() == 'm' ||
                     message->front() == 'r') &&
                    (*message)[1] >= '0' && (*message)[1] <= '9')
                    require(seen.people);
                if (*message == "mode fast" || *message == "mode lockstep") {
                    require(seen.ready() && seen.greeted && !seen.playing);
                    seen.playing = true;
                    seen.lockstep = *message == "mode lockstep";
                }
            }
            if (out.close) {
                live_[out.client] = false;
                --liveCount_;
            }
        }
        require(relay_.clientCount() == liveCount_);

        std::map<std::string_view, std::size_t> setups;
        std::map<std::string, std::set<std::string>> waiting;  // numbers by seed
        for (ClientId id : ever_) {
            const Seen& seen = seen_[id];
            if (!live_[id]) continue;
            if (!seen.ready() && !seen.rejoined && !seen.peer.empty()) ++setups[seen.peer];
            if (seen.ready() && !seen.playing && !seen.offTheScript && seen.answers.size() == 3)
                waiting[seen.answers[2]].insert(seen.answers[1]);
        }
        for (const auto& [peer, count] : setups) require(count <= setupLimit);
        // Ready clients of one seed with every number between them would make a match.
        for (const auto& [seed, numbers] : waiting)
            require(numbers.size() < static_cast<std::size_t>(players_));
    }

    std::int32_t players_;
    brallo::relay::Relay relay_;
    Clock::time_point now_{};
    std::map<ClientId, Seen> seen_;
    std::vector<ClientId> ever_;
    std::vector<bool> live_;  ///< by client id; the relay hands them out counting up
    std::size_t liveCount_ = 0;
    std::string framed_;
    std::vector<std::string> tokens_;  ///< every seat token heard
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, std::min(size, mostScriptBytes));
    std::int32_t players = 1 + script.byte() % 4;
    Harness harness(players, script.byte());
    harness.run(script);
    return 0;
}
