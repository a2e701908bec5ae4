// The viewer's frame is the client's: at tick T following player I, the pixels equal those the
// client of player I drew (its own world, its camera moved pass by pass), end picture included.
// Also the timeline band and the interactive state behind the keys, on a software renderer.
#include "view/core/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "brallo/draw/draw.h"
#include "brallo/draw/pictures.h"
#include "brallo/draw/window.h"
#include "match.h"
#include "oskasdl/video.h"
#include "view/core/timeline.h"
#include "view/core/viewer.h"

namespace brallo {
namespace {

// A software renderer over 800 by 600 with the bundled map1 pictures.
class Screen {
  public:
    Screen() {
        // ARGB8888 lets each pixel be read as one uint32_t with red in bits 16 to 23; the software
        // renderer draws into the surface without a window.
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        loadPictures(renderer_, viewtest::dataDir + "/", "map1", textures_);
    }
    ~Screen() {
        // The renderer is destroyed before the surface it draws into.
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
    }
    SDL_Renderer* renderer() const { return renderer_; }
    const Textures& textures() const { return textures_; }
    // Flushes first so queued draws are in the surface, then copies 3200 bytes per row (800 pixels
    // of 4 bytes) so any pitch padding is left out.
    std::vector<uint32_t> pixels() {
        SDL_RenderFlush(renderer_);
        std::vector<uint32_t> out(800 * 600);
        for (int y = 0; y < 600; ++y) {
            std::memcpy(&out[static_cast<std::size_t>(y) * 800],
                        static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch, 3200);
        }
        return out;
    }
    // Reads one pixel through a full copy of the screen and splits it into red, green and blue,
    // dropping alpha.
    game::Color at(int x, int y) {
        const uint32_t p =
            pixels()[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)];
        return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                static_cast<uint8_t>(p)};
    }

  private:
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    Textures textures_;
};

std::size_t differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::size_t n = 0;
    // Only the low 24 bits are compared, so alpha differences do not count; a and b are expected
    // to be the same size.
    for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n;
}

class FrameTest : public ::testing::Test {
  protected:
    // The four-player, 2500-tick record and its playback are built once for the suite and shared
    // by its tests; TearDownTestSuite deletes them in reverse order of creation.
    static void SetUpTestSuite() {
        record_ = new record::Recording(viewtest::parse(viewtest::aiRecord(4, 2500, 11)));
        playback_ = new playback::Playback(*record_, viewtest::dataDir);
    }
    static void TearDownTestSuite() {
        delete playback_;
        delete record_;
    }
    static record::Recording* record_;
    static playback::Playback* playback_;
};
record::Recording* FrameTest::record_ = nullptr;
playback::Playback* FrameTest::playback_ = nullptr;

TEST_F(FrameTest, TheFrameAtATickFollowingAPlayerIsThatClientsFrame) {
    // decision() is optional; the ticks checked below lie just before and after its tick.
    const auto decision = playback_->decision();
    ASSERT_TRUE(decision);
    Screen viewer, client;
    for (int64_t tick :
         {int64_t{0}, int64_t{333}, decision->tick - 1, decision->tick + 40, int64_t{2500}}) {
        for (int32_t player = 0; player < 4; ++player) {
            SCOPED_TRACE("tick " + std::to_string(tick) + " player " + std::to_string(player));
            playback::State state = playback_->at(tick);
            // Both pictures are made with the same last argument, 1000, so any difference comes
            // from the drawing itself.
            view::drawFrame(viewer.renderer(), *playback_, state, player, viewer.textures(), 1000);

            // The client's own pass: clear to the map's colour, move the camera, draw.
            viewtest::ClientView c = viewtest::playClient(*record_, player, tick);
            // The client clears to the map's background colour before drawing, and drawFrame must
            // match that clear for every pixel to agree.
            oskasdl::fillRect(oskasdl::setColor(client.renderer(), {c.bg.r, c.bg.g, c.bg.b}),
                              SDL_Rect{0, 0, 800, 600});
            draw(client.renderer(), c.cam, c.world, client.textures(), 1000);
            EXPECT_EQ(differingPixels(viewer.pixels(), client.pixels()), 0u);
        }
    }
    // Following another player shows another picture (the test can tell frames apart).
    playback::State state = playback_->at(decision->tick + 40);
    view::drawFrame(viewer.renderer(), *playback_, state, decision->player, viewer.textures(),
                    1000);
    view::drawFrame(client.renderer(), *playback_, state, (decision->player + 1) % 4,
                    client.textures(), 1000);
    // Following the decision's player and the next one, modulo four, at the same tick must differ
    // by more than 1000 pixels, so the equality checks above are not passing on identical
    // pictures.
    EXPECT_GT(differingPixels(viewer.pixels(), client.pixels()), 1000u);
}

TEST_F(FrameTest, TheTimelineMarksKillsInTheKillersColourAndTheDecision) {
    Screen screen;
    playback::State state = playback_->at(100);
    view::drawFrame(screen.renderer(), *playback_, state, 0, screen.textures(), 0);
    view::drawTimeline(screen.renderer(), *playback_, {100, 0, 4, false, std::nullopt});
    const auto decision = playback_->decision();
    ASSERT_TRUE(decision);
    const int64_t last = playback_->lastTick();
    // The decision mark sits at the x of its tick, in row 574, coloured (255, 215, 0).
    EXPECT_EQ(screen.at(static_cast<int>(view::xOfTick(decision->tick, last)), 574),
              (game::Color{255, 215, 0}));
    // A kill far enough from every other mark shows in its killer's colour.
    const auto& events = playback_->events();
    bool checked = false;
    // Looks for a kill whose x is at least 4 pixels from every other event's mark and from tick
    // 100's mark, so no other mark can cover the pixel read in row 580.
    for (std::size_t i = 0; i < events.size() && !checked; ++i) {
        const int64_t x = view::xOfTick(events[i].tick, last);
        bool alone = events[i].kind == playback::Event::Kind::kill;
        for (std::size_t j = 0; j < events.size(); ++j) {
            if (j != i && std::abs(view::xOfTick(events[j].tick, last) - x) < 4) alone = false;
        }
        if (std::abs(view::xOfTick(100, last) - x) < 4) alone = false;
        if (!alone) continue;
        // colorOf gives the killer's colour from its player number.
        EXPECT_EQ(screen.at(static_cast<int>(x), 580),
                  colorOf(static_cast<uint32_t>(events[i].player)));
        checked = true;
    }
    EXPECT_TRUE(checked) << "no kill mark stands alone";
    // A click on the band asks for the tick under it; above the band it asks for nothing.
    for (int64_t tick : {int64_t{0}, int64_t{1}, last / 3, last}) {
        const auto back = view::tickAt(view::xOfTick(tick, last), 590, last);
        ASSERT_TRUE(back);
        // The round trip through x may be off by last / 779 + 1 ticks; for last 2500 that is 3 + 1
        // = 4.
        EXPECT_LE(std::abs(*back - tick), last / 779 + 1);
    }
    // Row 500 is above the band, so the click asks for no tick.
    EXPECT_FALSE(view::tickAt(400, 500, last));
    // 3750 ticks show as one minute, 62.5 ticks a second or 16 ms each; one tick, 16 ms, shows as
    // 0:00.01, so hundredths are cut rather than rounded.
    EXPECT_EQ(view::matchTime(3750), "1:00.00");
    EXPECT_EQ(view::matchTime(1), "0:00.01");
    // Speed is counted in quarters of real speed: 1 quarter shows as x1/4 and 64 as x16.
    EXPECT_EQ(view::speedText(1), "x1/4");
    EXPECT_EQ(view::speedText(64), "x16");
}

SDL_Event keyDown(SDL_Keycode key) {
    // All other fields stay zeroed; only the type and the key symbol are set.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    return e;
}

TEST_F(FrameTest, KeysAndClicksChangeWhatTheViewerShows) {
    std::ostringstream actions;
    view::Viewer viewer(*playback_, 0, std::nullopt, actions);
    // At real speed 16 units make one tick, so 160 moves ten.
    viewer.pass(160);  // ten ticks at real speed
    EXPECT_EQ(viewer.tick(), 10);

    struct Step {
        SDL_Keycode key;
        int32_t player;
        bool paused;
        int32_t quarters;
        int64_t tick;
    };
    const int64_t last = playback_->lastTick();
    // Each row gives a key and the player, pause, speed in quarters and tick after it: Tab goes
    // from player 0 to 1 and from 3 back to 0, key 4 picks player 3 and 9 is ignored with four
    // players, each plus doubles speed up to 64, and Right moves 312 ticks while Left moves back
    // and stops at 0.
    const std::vector<Step> steps = {
        {SDLK_TAB, 1, false, 4, 10},     {SDLK_4, 3, false, 4, 10},
        {SDLK_TAB, 0, false, 4, 10},     {SDLK_9, 0, false, 4, 10},  // no ninth player
        {SDLK_SPACE, 0, true, 4, 10},    {SDLK_EQUALS, 0, true, 8, 10},
        {SDLK_KP_PLUS, 0, true, 16, 10}, {SDLK_PLUS, 0, true, 32, 10},
        {SDLK_PLUS, 0, true, 64, 10},    {SDLK_PLUS, 0, true, 64, 10},
        {SDLK_RIGHT, 0, true, 64, 322},  {SDLK_LEFT, 0, true, 64, 10},
        {SDLK_LEFT, 0, true, 64, 0},     {SDLK_END, 0, true, 64, last},
        {SDLK_HOME, 0, true, 64, 0},     {SDLK_MINUS, 0, true, 32, 0},
    };
    for (const Step& s : steps) {
        viewer.handle(keyDown(s.key));
        EXPECT_EQ(viewer.player(), s.player) << SDL_GetKeyName(s.key);
        EXPECT_EQ(viewer.paused(), s.paused) << SDL_GetKeyName(s.key);
        EXPECT_EQ(viewer.speedQuarters(), s.quarters) << SDL_GetKeyName(s.key);
        EXPECT_EQ(viewer.tick(), s.tick) << SDL_GetKeyName(s.key);
        // The viewer's world after each key must equal a fresh playback's world at the same tick,
        // so seeks rebuild the state exactly.
        EXPECT_EQ(game::digest(viewer.state().world), game::digest(playback_->at(s.tick).world));
    }
    viewer.pass(1000);  // paused: nothing moves
    EXPECT_EQ(viewer.tick(), 0);
    // Ten minus presses from 32 quarters stop at 1, the slowest speed.
    for (int i = 0; i < 10; ++i) viewer.handle(keyDown(SDLK_MINUS));
    EXPECT_EQ(viewer.speedQuarters(), 1);
    viewer.handle(keyDown(SDLK_SPACE));
    // At one quarter speed 640 units count as 160 at real speed: ten ticks.
    viewer.pass(640);  // a quarter of real time: 10 ticks
    EXPECT_EQ(viewer.tick(), 10);
    // Six doublings from 1 reach 64 quarters, x16, so 1000 units move 1000 * 16 / 16 = 1000 ticks.
    for (int i = 0; i < 6; ++i) viewer.handle(keyDown(SDLK_PLUS));
    viewer.pass(1000);  // 16 times: 1000 ticks
    EXPECT_EQ(viewer.tick(), 1010);
    // Passing far more time than is left stops the tick at lastTick.
    viewer.pass(1000000);  // stops at the end
    EXPECT_EQ(viewer.tick(), last);

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = static_cast<int>(view::xOfTick(last / 2, last));
    click.button.y = 590;
    viewer.handle(click);
    // A click in the band at row 590 seeks to within a few ticks of the tick under it.
    EXPECT_NEAR(static_cast<double>(viewer.tick()), static_cast<double>(last / 2), 5.0);
    viewer.handle(keyDown(SDLK_h));
    EXPECT_FALSE(viewer.timelineShown());
    click.button.x = 10;
    const int64_t before = viewer.tick();
    // With the band hidden, the same row 590 is on the world, so the click does not seek.
    viewer.handle(click);  // the band is hidden: the click is on the world
    EXPECT_EQ(viewer.tick(), before);
    // The action log has one line per change: following player 3 from key 4, the x16 speed and the
    // hidden band.
    EXPECT_NE(actions.str().find("follow 3\n"), std::string::npos);
    EXPECT_NE(actions.str().find("speed x16\n"), std::string::npos);
    EXPECT_NE(actions.str().find("timeline hidden\n"), std::string::npos);

    // Hidden, the frame is exactly the client's frame; shown, the band covers the bottom.
    Screen shown, plain;
    viewer.draw(shown.renderer(), shown.textures(), 0);
    playback::State state = playback_->at(viewer.tick());
    view::drawFrame(plain.renderer(), *playback_, state, viewer.player(), plain.textures(), 0);
    // With the band hidden, the viewer's own draw must equal drawFrame at its tick and player,
    // pixel for pixel.
    EXPECT_EQ(differingPixels(shown.pixels(), plain.pixels()), 0u);
    viewer.handle(keyDown(SDLK_h));
    viewer.draw(shown.renderer(), shown.textures(), 0);
    // With the band shown again, pixel (2, 598) at the bottom left holds the band's background
    // (24, 24, 28).
    EXPECT_EQ(shown.at(2, 598), (game::Color{24, 24, 28}));
}

}  // namespace
}  // namespace brallo
