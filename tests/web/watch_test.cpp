// The page's watcher run natively: fed a relay's spectator conversation in pieces of every
// size, it plays and checks the match as the viewer does (every digest, the decision), and
// draws each tick exactly as the viewer's frame drawing does; a refusal, a torn stream and a
// digest of another build become its one fault.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "brallo/draw/pictures.h"
#include "brallo/playback/record_file.h"
#include "match.h"
#include "view/core/frame.h"
#include "web/module/watch.h"

namespace brallo {
namespace {

const std::string listText = "brallo-spectate 1\nmatch 1 map map1 players 3 tick 0 points 0 0 0\nmatches 1\n";

struct Recorded {
    std::string text;
    record::Recording record;
};

const Recorded& recorded() {
    static const Recorded r = [] {
        Recorded made;
        made.text = viewtest::aiRecord(3, 1500, 7, true);
        made.record = playback::readRecordFile(made.text).record;
        return made;
    }();
    return r;
}

// Feeds `bytes` in pieces of random sizes, setting the watch up as soon as its header is read.
void feedInPieces(web::Watch& watch, const std::string& bytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 3000);
        watch.feed(std::string_view(bytes).substr(at, n));
        at += n;
        if (watch.headerRead() && !watch.ready()) {
            EXPECT_EQ(watch.map(), "map1");
            watch.setUp(viewtest::dataDir);
        }
        watch.play(random() % 400);
    }
}

// The viewer's own frame of the record at `tick` for `player`, red, green, blue, alpha.
std::vector<std::uint8_t> viewerFrame(const playback::Playback& played, std::int64_t tick,
                                      std::int32_t player) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    Textures textures;
    loadPictures(renderer, viewtest::dataDir + "/", "map1", textures);
    playback::State state = played.at(tick);
    view::drawFrame(renderer, played, state, player, textures, static_cast<std::uint32_t>(tick * 16));
    SDL_RenderFlush(renderer);
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 600; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < 800; ++x)
            rgba.insert(rgba.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], 255});
    }
    for (SDL_Texture* t : {textures.foreground, textures.parallax2, textures.parallax5,
                           textures.lookLeft, textures.lookRight, textures.win, textures.lose})
        SDL_DestroyTexture(t);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return rgba;
}

TEST(WebWatch, PlaysChecksAndDrawsAsTheViewer) {
    const Recorded& r = recorded();
    ASSERT_FALSE(r.record.digests.empty());
    ASSERT_TRUE(r.record.result) << "the AI match should be decided within its ticks";
    for (std::uint32_t seed : {1u, 2u}) {
        web::Watch watch;
        feedInPieces(watch, listText + r.text, seed);
        watch.play(INT64_MAX);
        ASSERT_FALSE(watch.fault()) << *watch.fault();
        EXPECT_TRUE(watch.ended());
        EXPECT_EQ(watch.playback()->lastTick(), static_cast<std::int64_t>(r.record.ticks.size()));
        EXPECT_EQ(watch.verified(), static_cast<std::int64_t>(r.record.digests.size()));
        EXPECT_EQ(watch.verifiedTick(), r.record.digests.back().tick);
        ASSERT_TRUE(watch.playback()->decision());
        EXPECT_EQ(watch.playback()->decision()->tick, r.record.result->tick);
        // Ticks backwards and forwards, every player, and after the decision.
        for (auto [tick, player] : std::vector<std::pair<std::int64_t, std::int32_t>>{
                 {700, 1}, {0, 0}, {333, 2}, {r.record.result->tick + 30, 0}, {1500, 2}}) {
            EXPECT_EQ(watch.draw(tick, player, 4, false, false), tick);
            const auto expected = viewerFrame(*watch.playback(), tick, player);
            EXPECT_EQ(std::memcmp(watch.frame(), expected.data(), expected.size()), 0)
                << "tick " << tick << " player " << player;
        }
    }
}

TEST(WebWatch, FaultsAreOneLine) {
    const Recorded& r = recorded();
    struct Case {
        std::string stream;
        bool closeAfter;
        std::string fault;
        bool mismatch;
    };
    std::string otherDigest = r.text;
    // The first digest line's value ("digest 50 HEX"), one hexadecimal digit changed.
    const std::size_t at = otherDigest.find(' ', otherDigest.find("\ndigest ") + 8) + 1;
    otherDigest[at] = otherDigest[at] == '0' ? '1' : '0';
    const std::vector<Case> cases = {
        {listText + "refused no match 1\n", false, "refused no match 1", false},
        {"brallo-spectate 1\nmatches x\n", false, "match list line", false},
        {listText + r.text.substr(0, r.text.size() / 2), true, "closed the connection", false},
        {listText + otherDigest, false, "digest of tick 50 differs", true},
    };
    for (const auto& c : cases) {
        web::Watch watch;
        feedInPieces(watch, c.stream, 3);
        if (c.closeAfter) watch.closed();
        watch.play(INT64_MAX);
        ASSERT_TRUE(watch.fault()) << c.fault;
        EXPECT_NE(watch.fault()->find(c.fault), std::string::npos) << *watch.fault();
        EXPECT_EQ(watch.mismatch(), c.mismatch) << *watch.fault();
        EXPECT_EQ(watch.fault()->find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace brallo
