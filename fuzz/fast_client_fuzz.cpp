// Fuzz target for the fast client's reader: the input is the byte stream a relay sends from the
// answer to the greeting on. It reads the answer and the mode as the clients do, then runs the
// fast session driver on a small fixed match (with its roster of names and chat when the answer is
// of version 2), a few messages per frame on a simulated clock, until the stream ends or a
// message is refused. With the first byte's high bit the client rejoins instead: the stream after
// the answer is the relay's answer to the rejoin (setup, history in runs, a token), which it
// re-simulates before it plays on. Built only by the fuzz build (fuzz/run).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brallo/content/maptext.h"
#include "brallo/fast/match.h"
#include "brallo/fast/rejoin.h"
#include "brallo/fast/people.h"
#include "brallo/frame/frame.h"

namespace {

/// The relay's side, replayed from memory: at most `perFrame` messages a frame; what the client
/// sends is dropped.
class ReplayConnection final : public brallo::fast::Connection {
  public:
    explicit ReplayConnection(std::string_view bytes) { decoder_.feed(bytes); }
    void send(std::string_view) override {}
    std::string_view receive() override {
        if (auto text = next()) return *text;
        throw std::runtime_error("the relay's stream ended");
    }
    std::optional<std::string_view> receiveWithin(int64_t) override {
        if (readThisFrame_ >= perFrame) return std::nullopt;
        ++readThisFrame_;
        return next();
    }
    void newFrame(int messages) { readThisFrame_ = 0, perFrame = messages; }
    bool ended() const { return ended_; }

  private:
    std::optional<std::string_view> next() {
        auto message = decoder_.next();
        if (!message) {
            ended_ = true;
            return std::nullopt;
        }
        current_ = std::move(*message);
        return current_;
    }

    brallo::frame::FrameDecoder decoder_;
    std::string current_;
    int readThisFrame_ = 0;
    int perFrame = 1;
    bool ended_ = false;
};

constexpr std::string_view arena =
    "c:10|20|30|0\r\nb:0|400|800|20\r\np:300|330|100|10\r\ns:300|390|0|0\r\ng:500|390|0|0\r\n";
constexpr int mostFrames = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte shapes the frames: how many messages each reads.
    const int perFrame = 1 + data[0] % 8;
    ReplayConnection relay(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    relay.newFrame(1);
    auto answer = relay.receiveWithin(0);
    if (!answer) return 0;
    auto reply = brallo::fast::parseFastReply(*answer);
    if (!reply) return 0;
    std::optional<brallo::fast::Match> match;
    if (data[0] & 0x80) {
        // A small match: a rejoin re-simulates every tick of the history.
        brallo::fast::ResumeLimits limits;
        limits.timeoutMs = 0;
        limits.maxTicks = 3000;
        relay.newFrame(1 << 30);
        try {
            brallo::fast::Resumed resumed = brallo::fast::rejoin(
                relay, std::string(32, 'a'), reply->tickMs,
                [](std::int32_t players, std::int32_t me, std::uint32_t seed,
                   std::string_view config) {
                    if (players > 8) throw brallo::ProtocolError("too many players to fuzz");
                    std::string mapName;
                    auto world = brallo::fast::setupWorld(players, me, seed, config, mapName);
                    brallo::game::Color background;
                    brallo::applyMapText(arena, world, background);
                    return world;
                },
                {}, limits);
            match.emplace(relay, std::move(resumed.predictor), resumed.tickMs, 0);
        } catch (const std::exception&) {
            // A refused, broken or incomplete answer ends the client; so do a configuration or
            // a map it cannot take.
            return 0;
        }
    } else {
        relay.newFrame(1);
        auto modeText = relay.receiveWithin(0);
        if (!modeText) return 0;
        try {
            if (brallo::fast::parseMode(*modeText) != brallo::fast::Mode::fast) return 0;
        } catch (const brallo::fast::FastProtocolError&) {
            return 0;
        }
        brallo::game::World world;
        brallo::game::setupPlayers(world, 3, 1);
        world.rnd.seed(5);
        brallo::game::Color background;
        brallo::applyMapText(arena, world, background);
        match.emplace(relay, std::move(world), reply->tickMs, 0);
    }
    // A relay of version 2 also speaks of people: names, chat lines and round trips.
    if (reply->version >= brallo::fast::peopleVersion) match->enablePeople();
    int64_t now = 0;
    const auto command = [](const brallo::game::World&) { return std::string("jrs"); };
    try {
        for (int frame = 0; frame < mostFrames && !relay.ended(); ++frame) {
            relay.newFrame(perFrame);
            now += 16'000;
            match->frame(now, command);
            if (match->roster() && frame % 50 == 0) match->say("gg");
        }
    } catch (const brallo::ProtocolError&) {
        // A refused message ends the match, as it ends the client.
    }
    return 0;
}
