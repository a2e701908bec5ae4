// The C functions the page calls (through emscripten's cwrap): one Watch per page, bytes in,
// numbers and pixel buffers out. Every exception stays in here: a function that fails returns
// its "nothing" value and the Watch's fault() says why.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "view/core/timeline.h"
#include "web/module/watch.h"

using brallo::web::Watch;

namespace {

std::unique_ptr<Watch> watch;
std::string text;  // the last string handed out, valid until the next call that sets it

}  // namespace

extern "C" {

/// A new watch (the old one goes); 0 on success.
EMSCRIPTEN_KEEPALIVE int bw_open() {
    try {
        watch = std::make_unique<Watch>();
        return 0;
    } catch (const std::exception& e) {
        text = e.what();
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE void bw_feed(const char* bytes, int length) {
    if (watch && length > 0) watch->feed(std::string_view(bytes, static_cast<std::size_t>(length)));
}

EMSCRIPTEN_KEEPALIVE void bw_closed() {
    if (watch) watch->closed();
}

EMSCRIPTEN_KEEPALIVE int bw_header_read() { return watch && watch->headerRead() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* bw_map() {
    text = watch ? watch->map() : "";
    return text.c_str();
}

EMSCRIPTEN_KEEPALIVE int bw_set_up(const char* dataDir) {
    if (!watch) return 0;
    watch->setUp(dataDir);
    return watch->ready() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int bw_players() {
    return watch && watch->ready() ? watch->playback()->players() : 0;
}

/// Plays up to `most` received ticks; the last tick played.
EMSCRIPTEN_KEEPALIVE double bw_play(double most) {
    return watch ? static_cast<double>(watch->play(static_cast<std::int64_t>(most))) : 0;
}

EMSCRIPTEN_KEEPALIVE double bw_received() {
    return watch ? static_cast<double>(watch->received()) : 0;
}
EMSCRIPTEN_KEEPALIVE int bw_ended() { return watch && watch->ended() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double bw_verified() {
    return watch ? static_cast<double>(watch->verified()) : 0;
}
EMSCRIPTEN_KEEPALIVE double bw_verified_tick() {
    return watch ? static_cast<double>(watch->verifiedTick()) : 0;
}

/// The fault's line, or "" while there is none.
EMSCRIPTEN_KEEPALIVE const char* bw_fault() {
    text = watch && watch->fault() ? *watch->fault() : "";
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE int bw_mismatch() { return watch && watch->mismatch() ? 1 : 0; }

/// The deciding tick (0: undecided) and its winner.
EMSCRIPTEN_KEEPALIVE double bw_decided_tick() {
    if (!watch || !watch->ready()) return 0;
    auto d = watch->playback()->decision();
    return d ? static_cast<double>(d->tick) : 0;
}
EMSCRIPTEN_KEEPALIVE int bw_winner() {
    if (!watch || !watch->ready()) return -1;
    auto d = watch->playback()->decision();
    return d ? d->player : -1;
}

/// The timeline's tick for a click at `x` on the band (its own coordinates, y 0 to 43);
/// -1 when it is not on the track's reach.
EMSCRIPTEN_KEEPALIVE double bw_tick_at(int x, int y) {
    if (!watch || !watch->ready()) return -1;
    auto tick = brallo::view::tickAt(x, y + brallo::view::timeline::top,
                                     watch->playback()->lastTick());
    return tick ? static_cast<double>(*tick) : -1;
}

/// Draws; the tick drawn.
EMSCRIPTEN_KEEPALIVE double bw_draw(double tick, int player, int speedQuarters, int paused,
                                    int live) {
    if (!watch) return 0;
    return static_cast<double>(
        watch->draw(static_cast<std::int64_t>(tick), player, speedQuarters, paused != 0, live != 0));
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bw_frame() { return watch ? watch->frame() : nullptr; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bw_band() { return watch ? watch->band() : nullptr; }

}  // extern "C"
