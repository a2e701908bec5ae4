#include "brallo/main/fast_loop.h"

#include <algorithm>
#include <chrono>

#include "brallo/draw/camera.h"
#include "brallo/draw/draw.h"
#include "brallo/draw/window.h"
#include "oskasdl/input.h"
#include "oskasdl/video.h"

namespace brallo {
namespace {

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Frames wait at most this long for the relay, so that the window keeps answering.
constexpr int64_t maxWaitMs = 5;

}  // namespace

void FastLoop::on(const SDL_KeyboardEvent& key) {
    if (key.type == SDL_KEYDOWN && key.repeat == 0 && key.keysym.scancode == SDL_SCANCODE_F3) {
        showNetGraph = !showNetGraph;
        drawn = false;
    }
}

void FastLoop::drawWorld(const game::World& world) {
    const game::Color bg = client->globalBgColor;
    oskasdl::fillRect(oskasdl::setColor(display, {bg.r, bg.g, bg.b}), SDL_Rect{0, 0, 800, 600});
    adjustCam(cam, ownPlayer(world));
    draw(display, cam, world, client->textures, SDL_GetTicks());
    if (showNetGraph) netGraph->draw(display);
    SDL_RenderPresent(display);
    drawn = true;
}

void FastLoop::waitForMode() {
    if (!drawn) drawWorld(client->world);
    FastSocketChannel& relay = *client->server.fast;
    auto text = relay.receiveWithin(maxWaitMs);
    if (!text) return;
    fast::Mode mode;
    try {
        mode = fast::parseMode(*text);
    } catch (const fast::FastProtocolError& e) {
        throw ProtocolError(e.what());
    }
    if (mode == fast::Mode::lockstep) {
        lockstep = true;
        keepLooping = false;
        return;
    }
    match = std::make_shared<fast::Match>(relay, client->world, client->server.fastReply->tickMs,
                                          nowUs());
}

void FastLoop::looping() {
    if (!match) {
        waitForMode();
        return;
    }
    const auto command = [this](const game::World&) {
        auto keys = oskasdl::getKeyboardState();
        return lastCommand = game::encodeCommand(keys.data(), static_cast<int>(keys.size()));
    };
    const bool changed = match->frame(nowUs(), command);
    const fast::MatchStats stats = match->stats();
    const bool rolledBack = stats.rollback.rollbacks != lastRollbacks;
    lastRollbacks = stats.rollback.rollbacks;
    if (changed) {
        netGraph->add({stats.sync.rttUs.value_or(0) / 1000, stats.sync.jitterUs / 1000,
                       stats.ticksAhead, rolledBack ? stats.rollback.lastDepth : 0});
    }
    // One picture per frame in which the predicted world changed, whatever the messages.
    if (changed || !drawn) {
        drawWorld(match->predicted());
        if (frameLog) frameLog->frame(nowUs(), match->stats(), match->predicted(), lastCommand);
    }
    client->server.fast->waitReadable(static_cast<uint32_t>(
        std::clamp<int64_t>(match->usUntilNextTick() / 1000, 0, maxWaitMs)));
}

}  // namespace brallo
