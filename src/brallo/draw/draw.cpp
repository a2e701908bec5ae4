#include "brallo/draw/draw.h"

#include "brallo/draw/hud.h"
#include "brallo/draw/window.h"

namespace brallo {

namespace {

// A player blinks in this colour during parts of its invincibility.
constexpr game::Color blinkColor{0, 150, 200};

bool blinking(int32_t invicible) {
    // Signed remainder: only positive counts ending in 6 to 9 blink.
    return invicible % 10 > 5;
}

}  // namespace

void draw(SDL_Renderer* display, game::Vec<int32_t> cam, const game::World& world,
          const Textures& textures, uint32_t nowMs) {
    ownPlayer(world);  // fail before painting anything when the own player is missing

    // -INT32_MIN does not fit 32 bits, so the offset is kept in 64.
    const int64_t offX = -int64_t{cam.x};
    const int64_t offY = -int64_t{cam.y};

    // Integer division truncates toward zero, which is how the layers are meant to lag.
    window::copy(display, textures.parallax5, offX / 5, offY / 5);
    window::copy(display, textures.parallax2, offX / 2, offY / 2);
    window::copy(display, textures.foreground, offX, offY);

    for (size_t i = 0; i < world.players.size(); ++i) {
        const game::Player& p = world.players[i];
        const game::Color color =
            blinking(p.invicible) ? blinkColor : colorOf(static_cast<uint32_t>(i));
        const game::Rect body = p.getBounds();
        const int64_t x = body.x + offX;
        const int64_t y = body.y + offY;
        window::fill(display, color, x, y, body.w, body.h);
        window::copy(display, p.looksLeft ? textures.lookLeft : textures.lookRight, x, y);
    }

    for (const game::ThingContainer& tc : world.things) {
        if (!tc.used) continue;
        const game::Rect r = tc.t.rect();
        window::fill(display, tc.t.color, r.x + offX, r.y + offY, r.w, r.h);
    }

    drawHUD(display, world, textures, nowMs);
}

}  // namespace brallo
