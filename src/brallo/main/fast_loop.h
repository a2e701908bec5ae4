// The main loop of the window client in a fast match: each pass reads what the relay sent, runs
// the shared fast session driver with the keyboard's command, and draws the predicted world once
// when it changed; F3 shows the net graph. Until the match starts it waits for "mode ...". With a
// relay of version 2: names above the players (N toggles them), chat (Enter opens a line, Enter
// sends it, Escape drops it; lines show for a few seconds), and the scoreboard while Tab is held;
// when the connection breaks it rejoins the match with its seat token, with a line on the screen
// meanwhile.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brallo/draw/netgraph.h"
#include "brallo/fast/match.h"
#include "brallo/game/fint.h"
#include "brallo/main/client.h"
#include "brallo/main/frame_log.h"

namespace brallo {

struct FastLoop {
    SDL_Renderer* display = nullptr;
    Client* client = nullptr;
    bool keepLooping = true;
    /// "mode lockstep" arrived: the match is played by the game's rules (the main loop's).
    bool lockstep = false;
    /// --frame-log: a line for every frame drawn in the match.
    std::shared_ptr<FrameLog> frameLog;

    void on(const SDL_QuitEvent&);
    void on(const SDL_KeyboardEvent& key);
    void on(const SDL_TextInputEvent& text);
    void looping();

  private:
    void waitForMode();
    void drawWorld(const game::World& world);
    /// The connection broke (`why`): from now on each pass tries to rejoin.
    void lose(const std::string& why, int64_t nowUs);
    /// One pass while the connection is lost: an attempt to rejoin when one is due.
    void tryRejoin();
    // people (fast protocol version 2)
    void drawPeople(const game::World& world);
    /// What the people overlay shows now; a change redraws the frame.
    std::string peopleState() const;

    game::Vec<int32_t> cam;
    // Held apart so that the event loop's copy of this object is cheap and the match stays put.
    std::shared_ptr<fast::Match> match;
    std::shared_ptr<NetGraph> netGraph = std::make_shared<NetGraph>();
    bool showNetGraph = false;
    bool drawn = false;
    int64_t lastRollbacks = 0;
    std::string lastCommand = "___";  ///< the own command of the present tick
    std::optional<int64_t> lostAtUs;  ///< the connection broke then; a rejoin is under way
    int64_t nextAttemptUs = 0;
    int attempts = 0;
    // people (fast protocol version 2)
    bool showNames = true;
    std::optional<std::string> typing;  ///< the chat line being typed, while one is open
    std::string shownPeople;            ///< peopleState() of the last picture
};

}  // namespace brallo
