/*
 * Watch is the web page's viewer of a live stream. Bytes fed in go to a record stream, and setUp
 * builds a Playback from the stream's header once it is read. play moves the playback over the
 * ticks the stream has settled, checking digests and the result on the way. draw renders a chosen
 * tick to an off-screen software renderer and copies the picture and the timeline band out as RGBA
 * buffers. The first failure of any step is kept in fault_, and after it feed and closed do
 * nothing.
 */
#include "web/module/watch.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "brallo/content/config.h"
#include "brallo/draw/pictures.h"
#include "view/core/frame.h"
#include "view/core/timeline.h"

namespace brallo::web {

namespace {

constexpr int width = 800;
constexpr int height = 600;
// The band runs from the timeline's top edge to the bottom of the 800 by 600 frame.
constexpr int bandTop = static_cast<int>(view::timeline::top);

// The live view's limits: a configuration the viewer can set up, players it can draw.
record::RecordLimits recordLimits() { return {std::size_t{64} << 10, 4096}; }

}  // namespace

// The renderer draws into the surface; if it cannot be created, the surface is freed before the
// throw, because the destructor does not run for a constructor that throws.
Watch::Watch() : stream_({}, recordLimits()) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface_ == nullptr) throw std::runtime_error(SDL_GetError());
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    if (renderer_ == nullptr) {
        SDL_FreeSurface(surface_);
        throw std::runtime_error(SDL_GetError());
    }
    // Four bytes a pixel: 800*600*4 = 1,920,000 bytes for the frame and 800*44*4 = 140,800 for the
    // band.
    frame_.assign(std::size_t{width} * height * 4, 0);
    band_.assign(std::size_t{width} * (height - bandTop) * 4, 0);
}

Watch::~Watch() {
    // Textures that loadPictures did not set stay null and are skipped.
    for (SDL_Texture* t : {textures_.foreground, textures_.parallax2, textures_.parallax5,
                           textures_.lookLeft, textures_.lookRight, textures_.win, textures_.lose})
        if (t != nullptr) SDL_DestroyTexture(t);
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
}

void Watch::stop(const std::string& why) {
    // Only the first reason is kept; later failures leave it as it is.
    if (!fault_) fault_ = why;
}

void Watch::feed(std::string_view bytes) {
    if (fault_) return;
    try {
        stream_.feed(bytes);
    } catch (const std::exception& e) {
        // The message names the last tick received before the failure.
        stop("the stream breaks off after tick " + std::to_string(received()) + ": " + e.what());
    }
}

void Watch::closed() {
    if (fault_) return;
    try {
        stream_.closed();
    } catch (const std::exception& e) {
        stop("the stream breaks off after tick " + std::to_string(received()) + ": " + e.what());
    }
}

std::string Watch::map() const {
    if (!headerRead()) return "";
    // The header's configuration is parsed into throwaway objects just to learn the map name;
    // "map1" is returned if parsing leaves the name unchanged.
    game::World scratch;
    std::string name = "map1";
    std::ostringstream lines;
    std::istringstream noConsole;
    try {
        parseConfig(stream_.reader().recording().config, scratch, name, lines, noConsole);
    } catch (const std::exception&) {
        return "";  // setUp() says why
    }
    return name;
}

void Watch::setUp(const std::string& dataDir) {
    // Set up only once; later calls do nothing.
    if (playback_) return;
    try {
        record::Recording header = stream_.reader().recording();
        // The Playback starts from the configuration alone, because play appends the ticks one at
        // a time and checks the digests and the result itself.
        header.ticks.clear();
        header.digests.clear();
        header.result.reset();
        playback_ = std::make_unique<playback::Playback>(header, dataDir);
        loadPictures(renderer_, dataDir.empty() || dataDir.back() == '/' ? dataDir : dataDir + "/",
                     playback_->mapName(), textures_);
        state_ = playback_->at(0);
    } catch (const std::exception& e) {
        // With no playback, play and draw return 0.
        playback_.reset();
        stop(std::string("the match cannot be set up: ") + e.what());
    }
}

std::int64_t Watch::play(std::int64_t most) {
    if (!playback_) return 0;
    record::RecordReader& reader = stream_.reader();
    const record::Recording& record = reader.recording();
    playback::Playback& played = *playback_;
    // A digest or result line of the newest tick may still follow it, unless the stream is over.
    const std::int64_t settled = fault_ ? reader.ticks() : reader.settledTicks();
    // The tick number just before the reader's kept copy: with 500 ticks received and 100 still
    // held, first is 400 and tick 401 is record.ticks[0].
    const std::int64_t first = reader.ticks() - static_cast<std::int64_t>(record.ticks.size());
    std::int64_t n = 0;
    for (; n < most && played.lastTick() < settled && !played.problem(); ++n) {
        const std::int64_t tick = played.lastTick() + 1;
        std::optional<std::uint64_t> digest;
        // Digests are consumed in order through nextDigest_, and one is used only when it matches
        // the tick being appended.
        if (nextDigest_ < record.digests.size() && record.digests[nextDigest_].tick == tick)
            digest = record.digests[nextDigest_++].digest;
        const bool ok =
            played.append(record.ticks.at(static_cast<std::size_t>(tick - first - 1)), digest);
        // A digest counts as verified only when the append succeeded.
        if (ok && digest) {
            ++verified_;
            verifiedTick_ = tick;
        }
        // The result is checked once, when its tick has been played.
        if (ok && record.result && record.result->tick == tick && !resultChecked_) {
            resultChecked_ = true;
            played.checkResult(*record.result);
        }
    }
    // The ticks played are kept by the playback: the reader's copy can go.
    if (played.lastTick() == reader.ticks()) reader.takeTicks();
    // The playback's problem replaces any earlier fault, and the mismatch is recorded only once.
    if (played.problem() && !mismatch_) {
        mismatch_ = true;
        fault_ = *played.problem();
    }
    return played.lastTick();
}

void Watch::toRgba(const SDL_Surface& surface, int firstRow, int rows,
                   std::vector<std::uint8_t>& out) {
    // ARGB8888 is blue, green, red, alpha in memory; the canvas wants red, green, blue, alpha.
    std::uint8_t* to = out.data();
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(surface.pixels) +
                          static_cast<std::ptrdiff_t>(y) * surface.pitch;
        for (int x = 0; x < surface.w; ++x, to += 4, row += 4) {
            to[0] = row[2];
            to[1] = row[1];
            to[2] = row[0];
            // Alpha is forced to 255, fully opaque.
            to[3] = 255;
        }
    }
}

std::int64_t Watch::draw(std::int64_t tick, std::int32_t player, std::int32_t speedQuarters,
                         bool paused, bool live) {
    if (!playback_) return 0;
    const playback::Playback& played = *playback_;
    // A player number the match does not have falls back to 0.
    if (player < 0 || player >= played.players()) player = 0;
    tick = std::clamp<std::int64_t>(tick, 0, played.lastTick());
    played.advance(state_, tick);
    // The bar's blink follows the match's clock, as in the viewer's export.
    view::drawFrame(renderer_, played, state_, player, textures_,
                    static_cast<std::uint32_t>(tick * 16));
    // Flushed before the pixels are read, so the software renderer's drawing is in the surface.
    SDL_RenderFlush(renderer_);
    toRgba(*surface_, 0, height, frame_);
    std::optional<std::int64_t> faultTick;
    // With a fault, the timeline marks the last tick played.
    if (fault_) faultTick = played.lastTick();
    view::drawTimeline(renderer_, played,
                       {state_.tick, player, speedQuarters, paused, faultTick, live});
    SDL_RenderFlush(renderer_);
    // The band is drawn over the same surface after the frame was copied, and only rows 556 to 599
    // are copied, so frame_ holds the picture without the band.
    toRgba(*surface_, bandTop, height - bandTop, band_);
    return state_.tick;
}

}  // namespace brallo::web
