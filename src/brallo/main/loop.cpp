/*
 * Runs the client under the game's protocol. Each pass draws the world, blocks until the relay is
 * readable, and handles one message. A tick message then sends the keyboard's command and pads the
 * pass to a full frame. Reads go through the fast channel whenever one exists.
 */
#include "brallo/main/loop.h"

#include "brallo/draw/camera.h"
#include "brallo/draw/draw.h"
#include "brallo/draw/window.h"
#include "brallo/main/socket_channel.h"
#include "brallo/session/lockstep.h"
#include "brallo/session/protocol.h"
#include "oskasdl/events.h"
#include "oskasdl/input.h"
#include "oskasdl/system.h"
#include "oskasdl/video.h"

namespace brallo {

void MainLoop::looping() {
    // Taken before drawing, so the pacing in tick() counts the drawing as part of the frame.
    ticksBeforeFrame = SDL_GetTicks();
    game::World& world = client->world;

    const game::Color bg = client->globalBgColor;
    oskasdl::fillRect(oskasdl::setColor(display, {bg.r, bg.g, bg.b}), SDL_Rect{0, 0, 800, 600});
    adjustCam(cam, ownPlayer(world));
    draw(display, cam, world, client->textures, SDL_GetTicks());
    SDL_RenderPresent(display);

    if (!waitForServer()) return;
    SocketChannel socket(client->server.serverSoc);
    if (handleServerMessage(channel(socket), world) == ServerEvent::tick) tick();
}

MessageChannel& MainLoop::channel(SocketChannel& socket) {
    // A connection that offered the fast protocol may hold bytes read ahead: its channel reads.
    if (client->server.fast) return *client->server.fast;
    return socket;
}

bool MainLoop::waitForServer() {
    // Bytes already buffered in the fast channel leave the socket quiet, so waiting on the set
    // would stall.
    if (client->server.fast && client->server.fast->buffered()) return true;
    for (;;) {
        int ready = SDLNet_CheckSockets(client->server.set, serverPollMs);
        if (ready < 0) {
            throw oskasdl::SDLNetException(std::string("Waiting for the server failed: ") +
                                           SDLNet_GetError());
        }
        if (ready > 0) {
            // The set holds only this socket, so a ready count without this socket being readable
            // is treated as a failure.
            if (SDLNet_SocketReady(client->server.serverSoc.soc)) return true;
            throw oskasdl::SDLNetException(
                "Waiting for the server failed: the set reports an "
                "event but the connection is not readable");
        }
        // Keep the window alive while the server is silent, and let the player close it.
        oskasdl::pumpEvents(*this);
        // Checked after each pump so that a close during silence ends the pass instead of waiting
        // on.
        if (!keepLooping) return false;
    }
}

void MainLoop::tick() {
    game::World& world = client->world;
    auto keys = oskasdl::getKeyboardState();
    const std::string toSend = game::encodeCommand(keys.data(), static_cast<int>(keys.size()));
    SocketChannel socket(client->server.serverSoc);
    playOwnTick(channel(socket), world, toSend);

    // Example: a pass that took 10 ms waits 6 more; one that took 20 ms does not wait.
    uint32_t wait = paceDelay(SDL_GetTicks() - ticksBeforeFrame);
    if (wait > 0) oskasdl::delay(wait);
}

}  // namespace brallo
