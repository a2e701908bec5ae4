// The match watcher the browser page drives: the spectator stream's bytes in, the match played
// and checked tick by tick (digests, the decision), and frames drawn by SDL's software renderer
// exactly as the viewer's export draws them. Free of emscripten, so it builds natively too.
// Called by the page's C API (api.cpp).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brallo/draw/textures.h"
#include "brallo/playback/playback.h"
#include "brallo/spectate/watch_stream.h"

namespace brallo::web {

class Watch {
  public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    /// Bytes from the WebSocket. A fault (a bad list or record, a refusal) becomes fault().
    void feed(std::string_view bytes);
    /// The connection closed: a fault unless the end line came.
    void closed();
    /// The record's header has arrived: map() names the files setUp() needs.
    bool headerRead() const { return stream_.reader().headerRead(); }
    /// The map name of the record's configuration ("" until the header is read).
    std::string map() const;
    /// Sets up the playback and the pictures from `dataDir` (maps/NAME.txt and the pictures).
    void setUp(const std::string& dataDir);
    bool ready() const { return playback_ != nullptr; }

    /// Plays up to `most` received ticks no later line can add to, checking digests and the
    /// result. Returns the last tick played.
    std::int64_t play(std::int64_t most);
    std::int64_t received() const { return stream_.reader().ticks(); }
    bool ended() const { return stream_.reader().finished(); }
    /// Digest lines reproduced, and the tick of the last one.
    std::int64_t verified() const { return verified_; }
    std::int64_t verifiedTick() const { return verifiedTick_; }
    /// The first fault: of the stream or of the play (a digest that differs); one line.
    const std::optional<std::string>& fault() const { return fault_; }
    /// Whether the fault is a digest (or result) the play did not reproduce.
    bool mismatch() const { return mismatch_; }

    const playback::Playback* playback() const { return playback_.get(); }

    /// Draws `tick` (clamped to what is played) as `player`'s client showed it, then the
    /// timeline band into its own picture. Returns the tick drawn.
    std::int64_t draw(std::int64_t tick, std::int32_t player, std::int32_t speedQuarters,
                      bool paused, bool live);
    /// The frame, 800 by 600, red, green, blue, alpha bytes (alpha 255).
    const std::uint8_t* frame() const { return frame_.data(); }
    /// The timeline band, 800 by 44, the same layout.
    const std::uint8_t* band() const { return band_.data(); }

  private:
    void stop(const std::string& why);
    static void toRgba(const SDL_Surface& surface, int firstRow, int rows,
                       std::vector<std::uint8_t>& out);

    spectate::WatchStream stream_;
    std::unique_ptr<playback::Playback> playback_;
    playback::State state_;
    std::size_t nextDigest_ = 0;
    bool resultChecked_ = false;
    std::int64_t verified_ = 0;
    std::int64_t verifiedTick_ = 0;
    std::optional<std::string> fault_;
    bool mismatch_ = false;

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    Textures textures_;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> band_;
};

}  // namespace brallo::web
