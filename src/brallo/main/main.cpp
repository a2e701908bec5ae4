// Start-up of the client: SDL, SDL_net, match setup on the console, the window, the map, then
// the main loop until the window is closed. Every failure ends here with its message and status 1.
// Without options it speaks the game's protocol; --fast offers the fast protocol first (--name:
// the name a relay of its version 2 shows).
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <exception>
#include <iostream>
#include <memory>

#include "brallo/cli/cli.h"
#include "brallo/main/client.h"
#include "brallo/main/fast_loop.h"
#include "brallo/main/loop.h"
#include "brallo/main/mapload.h"
#include "brallo/main/setup.h"
#include "brallo/text/escape.h"
#include "brallo/text/people_text.h"
#include "oskasdl/events.h"
#include "oskasdl/ext/net.h"
#include "oskasdl/system.h"
#include "oskasdl/video.h"

namespace {

int run(bool offerFast, const std::string& frameLog, const std::string& name) {
    oskasdl::initSDL();
    oskasdl::initNet();

    auto client = std::make_unique<brallo::Client>();
    client->server =
        brallo::connect(client->world, client->globalMapName, std::cin, std::cout, offerFast, name);

    SDL_Window* window = oskasdl::createCenteredWindow("Brallo", 800, 600, 0);
    if (window == nullptr) throw oskasdl::SDLException();
    SDL_Renderer* display = oskasdl::createRenderer(window, 0);
    if (display == nullptr) throw oskasdl::SDLException();

    brallo::load(display, client->globalMapName, client->textures, client->world,
                 client->globalBgColor);
    std::cout << "main loop" << std::endl;

    if (client->server.fast) {
        brallo::FastLoop fastLoop;
        fastLoop.display = display;
        fastLoop.client = client.get();
        if (!frameLog.empty()) fastLoop.frameLog = std::make_shared<brallo::FrameLog>(frameLog);
        // The event loop plays a copy; the match's end or the window's closing ends it.
        struct Ref {
            brallo::FastLoop* loop;
            bool keepLooping = true;
            void on(const SDL_QuitEvent& e) { loop->on(e), keepLooping = loop->keepLooping; }
            void on(const SDL_KeyboardEvent& e) { loop->on(e); }
            void on(const SDL_TextInputEvent& e) { loop->on(e); }
            void looping() { loop->looping(), keepLooping = loop->keepLooping; }
        };
        oskasdl::eventLoop(Ref{&fastLoop});
        // A match with a client of the game's protocol goes on by the game's rules.
        if (!fastLoop.lockstep) return 0;
        std::cout << "The match is played by the game's rules" << std::endl;
    }

    brallo::MainLoop loop;
    loop.display = display;
    loop.client = client.get();
    oskasdl::eventLoop(loop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool offerFast = false;
    std::string frameLog;
    CLI::App app(
        "The game's window: asks on the console for the relay (HOST[:PORT], nothing for "
        "127.0.0.1:11112) and plays a match.",
        "brallo");
    brallo::cli::addHelpAndVersion(app);
    app.add_flag("--fast", offerFast,
                 "offer the fast protocol: the match runs at the relay's pace with prediction "
                 "(F3 shows the net graph); a relay without it is played by the game's rules");
    app.add_option("--frame-log", frameLog,
                   "with --fast: write a line for every frame drawn in a fast match to FILE "
                   "(time in microseconds, present and confirmed tick, own position and command)")
        ->type_name("FILE");
    std::string name;
    app.add_option("--name", name,
                   "with --fast: the name the other players see (1 to 16 printable ASCII "
                   "characters; default the login name); N hides the names, Enter chats, Tab "
                   "holds the scoreboard")
        ->check([](const std::string& text) {
            auto problem = brallo::text::nameProblem(text);
            return problem ? "\"" + brallo::text::escapeBytes(text, 64) + "\": " + *problem
                           : std::string();
        })
        ->type_name("NAME");
    if (auto status = brallo::cli::parse(app, argc, argv)) return *status;
    try {
        return run(offerFast, frameLog, name);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
