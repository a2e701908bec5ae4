/*
 * Drives a fast match in the window client. Until a match exists, looping() waits for the relay's
 * mode line. After that, each pass gives the keyboard's command to the match, draws the predicted
 * world when the world or the people overlay changed, and then sleeps on the relay socket until
 * the next tick is due. Keyboard and text events edit the chat line and the toggles that
 * drawPeople() and peopleState() read. When a match with a seat token stops hearing the relay, or
 * its frame throws, lose() records the time. Every later pass then goes through tryRejoin() until
 * a new connection replaces the match or the time for rejoining runs out.
 */
#include "brallo/main/fast_loop.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "brallo/content/maptext.h"
#include "brallo/draw/banner.h"
#include "brallo/draw/camera.h"
#include "brallo/draw/draw.h"
#include "brallo/draw/people.h"
#include "brallo/fast/people.h"
#include "brallo/draw/window.h"
#include "brallo/fast/rejoin.h"
#include "oskasdl/input.h"
#include "oskasdl/video.h"

namespace brallo {
namespace {

// Microseconds on the steady clock, the one time base for match frames, chat ages and the rejoin
// schedule; only differences between two calls carry meaning.
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Frames wait at most this long for the relay, so that the window keeps answering.
constexpr int64_t maxWaitMs = 5;

constexpr std::string_view lostLine = "Connection lost; rejoining...";

}  // namespace

// F3 works at any time, even before the match starts; the other keys need a match with a roster.
// While a chat line is open, every key goes to that line.
void FastLoop::on(const SDL_KeyboardEvent& key) {
    if (key.type != SDL_KEYDOWN) return;
    if (key.repeat == 0 && key.keysym.scancode == SDL_SCANCODE_F3) {
        showNetGraph = !showNetGraph;
        // Clearing drawn makes the next pass redraw, so the graph appears or vanishes at once.
        drawn = false;
    }
    if (!match || !match->roster()) return;
    const SDL_Scancode code = key.keysym.scancode;
    if (typing) {
        if (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) {
            // An empty line is closed without being sent.
            if (!typing->empty()) match->say(*typing);
            typing.reset();
            SDL_StopTextInput();
        } else if (code == SDL_SCANCODE_ESCAPE) {
            typing.reset();
            SDL_StopTextInput();
        } else if (code == SDL_SCANCODE_BACKSPACE && !typing->empty()) {
            // One UTF-8 character back.
            std::size_t end = typing->size() - 1;
            while (end > 0 && (static_cast<unsigned char>((*typing)[end]) & 0xC0) == 0x80) --end;
            // end stops on the lead byte of the last character: for "aé" (bytes 61 C3 A9) it
            // starts at 2, steps back over the continuation byte A9 to 1, and the resize leaves
            // "a".
            typing->resize(end);
        }
        // Returning here keeps keys typed into the line away from the toggles below.
        return;
    }
    // Held keys repeat only inside the chat line; out here a repeat would reopen the line or flip
    // N again.
    if (key.repeat != 0) return;
    if (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) {
        // An empty line is opened; SDL then delivers the typed characters as SDL_TextInputEvent.
        typing.emplace();
        SDL_StartTextInput();
    } else if (code == SDL_SCANCODE_N) {
        showNames = !showNames;
    }
}

// Typed text while a chat line is open, up to the line's limit; characters the line may not
// hold (controls) are left out.
void FastLoop::on(const SDL_TextInputEvent& text) {
    if (!typing) return;
    const std::string more = text.text;
    // A piece that would pass the limit is dropped whole rather than cut, so a multi-byte
    // character is never split.
    if (typing->size() + more.size() > fast::maxChatBytes) return;
    if (fast::chatProblem(more)) return;
    *typing += more;
}

// --- People (fast protocol version 2) ---

namespace {

/// How long a chat line stays on screen.
constexpr int64_t chatShownUs = 8'000'000;

}  // namespace

// Encodes everything the overlay shows. Example: 5 lines received, 2 still visible, names on, Tab
// held, no open line, and two players at 40 ms and unknown gives "5/2nt,40,-1". A line aging past
// 8 s or a changed ping therefore changes the string and forces a redraw.
std::string FastLoop::peopleState() const {
    if (!match || !match->roster()) return {};
    const fast::Roster& roster = *match->roster();
    const int64_t now = nowUs();
    int64_t visible = 0;
    for (const fast::ChatLine& line : roster.chat())
        if (now - line.atUs < chatShownUs) ++visible;
    const bool tab = oskasdl::getKeyboardState()[SDL_SCANCODE_TAB] != 0;
    std::string state = std::to_string(roster.chatReceived()) + "/" + std::to_string(visible) +
                        (showNames ? "n" : "") + (tab ? "t" : "") +
                        (typing ? ">" + *typing : std::string());
    if (tab)
        for (int32_t p = 0; p < roster.players(); ++p)
            state += "," + std::to_string(roster.roundTripMs(p).value_or(-1));
    return state;
}

void FastLoop::drawPeople(const game::World& world) {
    // Recorded before the early return, so looping() compares against what this picture shows,
    // which is the empty string when there is no roster.
    shownPeople = peopleState();
    if (!match || !match->roster()) return;
    const fast::Roster& roster = *match->roster();
    if (showNames) {
        std::vector<std::string> labels;
        for (int32_t p = 0; p < roster.players(); ++p) labels.push_back(roster.label(p));
        drawNames(display, cam, world, labels);
    }
    std::vector<ShownChat> lines;
    const int64_t now = nowUs();
    for (const fast::ChatLine& line : roster.chat())
        if (now - line.atUs < chatShownUs)
            lines.push_back({line.player, roster.label(line.player), line.text});
    // The open line is passed too, so it is drawn even when no recent chat is shown.
    drawChat(display, lines, typing);
    if (oskasdl::getKeyboardState()[SDL_SCANCODE_TAB] != 0) {
        // Rows come from the world; each row's name and round trip are looked up in the roster by
        // the row's player index.
        std::vector<ScoreRow> rows = scoreRows(world);
        for (ScoreRow& row : rows) {
            row.name = roster.label(row.player);
            row.roundTripMs = roster.roundTripMs(row.player);
        }
        drawScoreboard(display, rows);
    }
}

// Paints an 800x600 picture in this order: background, camera following the own player, world,
// people overlay, net graph, and the banner while the connection is lost.
void FastLoop::drawWorld(const game::World& world) {
    const game::Color bg = client->globalBgColor;
    oskasdl::fillRect(oskasdl::setColor(display, {bg.r, bg.g, bg.b}), SDL_Rect{0, 0, 800, 600});
    adjustCam(cam, ownPlayer(world));
    draw(display, cam, world, client->textures, SDL_GetTicks());
    drawPeople(world);
    if (showNetGraph) netGraph->draw(display);
    if (lostAtUs) drawBanner(display, lostLine, 280);
    SDL_RenderPresent(display);
    // F3 and a finished rejoin clear drawn to force the next pass to draw.
    drawn = true;
}

// Draws once, then waits at most maxWaitMs for the mode line so that the event loop keeps pumping.
// Lockstep ends this loop and leaves the match to MainLoop; any other mode starts the fast match
// on the same channel and world.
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
    // People features are switched on only when the relay's negotiated version supports them.
    if (client->server.fastReply->version >= fast::peopleVersion) match->enablePeople();
}

// Only a connected match (not lost) with a relay that supports rejoining says bye; otherwise the
// window simply closes.
void FastLoop::on(const SDL_QuitEvent&) {
    keepLooping = false;
    // Leaving on purpose: the relay need not keep the seat for a rejoin.
    if (match && !lostAtUs && client->server.fastReply &&
        client->server.fastReply->version >= fast::rejoinVersion) {
        try {
            client->server.fast->send(fast::byeText);
            // Read on until the relay closes (a second at most): a socket closed with unread
            // bytes is reset, and a reset can overtake the "bye" on its way and lose it.
            const uint64_t until = SDL_GetTicks64() + 1000;
            while (SDL_GetTicks64() < until) client->server.fast->receiveWithin(50);
        } catch (const oskasdl::SDLException&) {
            // Gone already, or closed after the "bye".
        }
    }
}

// Setting nextAttemptUs to now makes the first attempt happen on the very next pass. The last
// predicted world is drawn with the banner.
void FastLoop::lose(const std::string& why, int64_t now) {
    lostAtUs = now;
    nextAttemptUs = now;
    attempts = 0;
    std::cout << "Connection lost (" << why << "); rejoining..." << std::endl;
    drawWorld(match->predicted());
}

// Every attempt opens a fresh connection, negotiates, and rejoins with the seat token. Match,
// channel, socket and reply are swapped in only after all steps succeeded, so a failed attempt
// leaves the lost state untouched.
void FastLoop::tryRejoin() {
    const int64_t now = nowUs();
    if (now < nextAttemptUs) {
        // Not due yet: a short sleep instead of a busy spin.
        SDL_Delay(static_cast<uint32_t>(maxWaitMs));
        return;
    }
    ++attempts;
    ServerConnection& server = client->server;
    // Declared outside the try so that the catch can close it.
    oskasdl::TCPSocket socket;
    try {
        socket = oskasdl::TCPSocket::open(server.address);
        auto channel = std::make_unique<FastSocketChannel>(socket);
        auto reply = fast::negotiate(*channel);
        if (!reply || reply->version < fast::rejoinVersion)
            throw oskasdl::SDLNetException("the relay no longer offers rejoining");
        const int64_t askedUs = nowUs();
        fast::Resumed resumed = fast::rejoin(
            *channel, *match->seatToken(), reply->tickMs,
            [this](int32_t players, int32_t me, uint32_t seed, std::string_view config) {
                std::string mapName = client->globalMapName;
                game::World world = fast::setupWorld(players, me, seed, config, mapName);
                if (mapName != client->globalMapName)
                    throw ProtocolError("The relay's match has another map now");
                game::Color background;
                // The text fills the rebuilt world; the background goes to a local, so the window
                // keeps its colour.
                applyMapText(readFileBytes("maps/" + mapName + ".txt"), world, background);
                return world;
            });
        const int64_t doneUs = nowUs();
        auto resumedMatch = std::make_shared<fast::Match>(*channel, std::move(resumed.predictor),
                                                          resumed.tickMs, doneUs);
        resumedMatch->setSeatToken(std::move(resumed.token));
        if (reply->version >= fast::peopleVersion) resumedMatch->enablePeople();
        match = std::move(resumedMatch);
        server.fast = std::move(channel);
        // The old socket is closed only now, once its replacement works.
        server.serverSoc.close();
        server.serverSoc = socket;
        server.fastReply = reply;
        std::cout << "Rejoined at tick " << match->confirmedTick() << " (attempt " << attempts
                  << "): caught up in " << (doneUs - askedUs) / 1000 << " ms" << std::endl;
        // Clearing lostAtUs returns looping() to normal frames; clearing drawn forces a picture
        // without the banner.
        lostAtUs.reset();
        drawn = false;
    } catch (const oskasdl::SDLException& e) {
        socket.close();
        // Gives up by rethrowing once the break, measured at the start of this attempt, is older
        // than rejoinTryMs.
        if (now - *lostAtUs > fast::rejoinTryMs * 1000) throw;
        std::cout << "Rejoin attempt " << attempts << " failed: " << e.what() << std::endl;
        // The retry is timed from the failure, so a slow attempt does not make the next one
        // immediate.
        nextAttemptUs = nowUs() + fast::rejoinRetryMs * 1000;
        drawWorld(match->predicted());
    }
}

// Each pass is one of three cases: no match yet, connection lost, or a normal frame.
void FastLoop::looping() {
    if (!match) {
        waitForMode();
        return;
    }
    if (lostAtUs) {
        tryRejoin();
        return;
    }
    // While a chat line is typed the own player stands still.
    const auto command = [this](const game::World&) {
        // lastCommand keeps the command handed to the match so that the frame log can show it.
        if (typing) return lastCommand = "___";
        auto keys = oskasdl::getKeyboardState();
        return lastCommand = game::encodeCommand(keys.data(), static_cast<int>(keys.size()));
    };
    const int64_t now = nowUs();
    bool changed = false;
    try {
        // Silence is checked only for matches that can be rejoined; a match without a seat token
        // keeps waiting.
        if (match->seatToken() && now - match->lastHeardUs() > fast::relaySilenceMs * 1000) {
            throw oskasdl::SDLNetException("nothing from the relay for " +
                                           std::to_string(fast::relaySilenceMs) + " ms");
        }
        changed = match->frame(now, command);
    } catch (const oskasdl::SDLException& e) {
        // A match without a seat token (a relay of version 1) cannot be rejoined.
        if (!match->seatToken()) throw;
        lose(e.what(), now);
        return;
    }
    const fast::MatchStats stats = match->stats();
    // A changed rollback count since the last pass means a rollback happened in this frame; only
    // then is its depth graphed.
    const bool rolledBack = stats.rollback.rollbacks != lastRollbacks;
    lastRollbacks = stats.rollback.rollbacks;
    if (changed) {
        // Round trip and jitter are converted from microseconds to milliseconds; the round trip is
        // 0 until it is measured.
        netGraph->add({stats.sync.rttUs.value_or(0) / 1000, stats.sync.jitterUs / 1000,
                       stats.ticksAhead, rolledBack ? stats.rollback.lastDepth : 0});
    }
    // One picture per frame in which the predicted world changed, whatever the messages.
    if (changed || !drawn || peopleState() != shownPeople) {
        drawWorld(match->predicted());
        if (frameLog) frameLog->frame(nowUs(), match->stats(), match->predicted(), lastCommand);
    }
    // Sleeps on the socket until the next tick, but at most maxWaitMs so that window events keep
    // flowing. For example, 12400 µs until the tick gives 12, clamped to 5; a tick already overdue
    // gives 0.
    client->server.fast->waitReadable(static_cast<uint32_t>(
        std::clamp<int64_t>(match->usUntilNextTick() / 1000, 0, maxWaitMs)));
}

}  // namespace brallo
