/*
 * Runs the viewer's SDL window: runWindow and runLiveWindow start SDL, hand over to showWindow,
 * and shut SDL down after it returns. showWindow creates the window, renderer and pictures, then
 * loops. Each pass polls events into the Viewer, reads new ticks from the LiveMatch when watching
 * live, lets the elapsed time pass, draws and presents, and sleeps out the rest of a 16 ms frame.
 * The owned window and renderer are freed when showWindow returns, before SDL_Quit.
 */
#include "view/core/window.h"

#include <SDL.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "brallo/draw/pictures.h"
#include "view/core/live.h"
#include "view/core/viewer.h"

namespace brallo::view {

namespace {

// The frame budget, equal to one tick at speed x1.
constexpr uint32_t frameMs = 16;

// Adds SDL's own error text to the message of the step that failed.
[[noreturn]] void sdlFailure(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + SDL_GetError());
}

// Ticks a frame plays at most from the stream while catching up, so the window stays lively.
constexpr int64_t liveTicksPerFrame = 2000;

// The window, its renderer and pictures live in here, so they are gone before SDL_Quit.
void showWindow(const playback::Playback& playback, const std::string& dataDir, int32_t player,
                std::optional<int64_t> faultTick, std::ostream& actions, LiveMatch* live,
                std::ostream* errors);

}  // namespace

void runWindow(const playback::Playback& playback, const std::string& dataDir, int32_t player,
               std::optional<int64_t> faultTick, std::ostream& actions) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) sdlFailure("Cannot start SDL");
    // showWindow uses live and errors only when live is non-null, so nulls mean a record.
    showWindow(playback, dataDir, player, faultTick, actions, nullptr, nullptr);
    SDL_Quit();
}

void runLiveWindow(LiveMatch& live, const std::string& dataDir, int32_t player,
                   std::ostream& actions, std::ostream& errors) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) sdlFailure("Cannot start SDL");
    // No fault tick to begin with: a live fault is only known once the stream ends, and it is then
    // set through setFault.
    showWindow(live.playback(), dataDir, player, std::nullopt, actions, &live, &errors);
    SDL_Quit();
}

namespace {

void showWindow(const playback::Playback& playback, const std::string& dataDir, int32_t player,
                std::optional<int64_t> faultTick, std::ostream& actions, LiveMatch* live,
                std::ostream* errors) {
    std::unique_ptr<SDL_Window, decltype(&SDL_DestroyWindow)> window(
        SDL_CreateWindow("Brallo view", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600,
                         SDL_WINDOW_SHOWN),
        &SDL_DestroyWindow);
    if (!window) sdlFailure("Cannot open the window");
    std::unique_ptr<SDL_Renderer, decltype(&SDL_DestroyRenderer)> renderer(
        SDL_CreateRenderer(window.get(), -1, 0), &SDL_DestroyRenderer);
    if (!renderer) sdlFailure("Cannot draw in the window");
    Textures textures;
    // "data" becomes "data/"; an empty folder or one ending in '/' is kept as it is.
    const std::string folder = dataDir.empty() || dataDir.back() == '/' ? dataDir : dataDir + "/";
    loadPictures(renderer.get(), folder, playback.mapName(), textures);

    Viewer viewer(playback, player, faultTick, actions);
    actions << "window open" << std::endl;
    // Called after "window open" is printed, so the "live" line follows it.
    if (live != nullptr) viewer.goLive();
    bool liveOver = false;
    // Taken after setup, so the first pass gets only the time since the window was ready, not the
    // loading time.
    uint32_t last = SDL_GetTicks();
    for (bool open = true; open;) {
        const uint32_t start = SDL_GetTicks();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) open = false;
            viewer.handle(event);
        }
        if (live != nullptr && !liveOver) {
            live->update(std::chrono::milliseconds(0), liveTicksPerFrame);
            if (live->over()) {
                // Set once, so the end or fault is reported a single time and the stream is not
                // updated again.
                liveOver = true;
                if (live->fault()) {
                    *errors << "brallo-view: " << *live->fault() << std::endl;
                    // The timeline marks the last tick that arrived, and the window stays open on
                    // it.
                    viewer.setFault(playback.lastTick());
                } else {
                    actions << "end " << playback.lastTick() << std::endl;
                }
            }
        }
        // Unsigned subtraction of SDL_GetTicks values keeps the difference correct across a wrap;
        // it includes the previous frame's delay.
        viewer.pass(start - last);
        last = start;
        viewer.draw(renderer.get(), textures, start);
        SDL_RenderPresent(renderer.get());
        const uint32_t spent = SDL_GetTicks() - start;
        // A frame that already took 16 ms or more is not delayed.
        if (spent < frameMs) SDL_Delay(frameMs - spent);
    }
}

}  // namespace

}  // namespace brallo::view
