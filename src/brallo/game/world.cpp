// Geometry of the records, the things table, match setup and the order of one tick.
#include "brallo/game/world.h"

#include <string>

#include "brallo/game/weapon.h"

namespace brallo::game {

// A slot is copied whenever a thing is added; keep it within one cache line.
static_assert(sizeof(ThingContainer) <= 64);

World::World() : silverList{&fireBall}, goldList{&purpleBall} {}

// Example: r1 at x 0 with width 20 covers 0 to 19; r2 at x 19 shares a column, r2 at x 20 does
// not.
bool collide(const Rect& r1, const Rect& r2) {
    // Right and bottom edges are inclusive; the sums wrap like the 32-bit ints they stand for.
    if (wrapSub(wrapAdd(r1.x, r1.w), 1) < r2.x) return false;
    if (wrapSub(wrapAdd(r2.x, r2.w), 1) < r1.x) return false;
    if (wrapSub(wrapAdd(r1.y, r1.h), 1) < r2.y) return false;
    if (wrapSub(wrapAdd(r2.y, r2.h), 1) < r1.y) return false;
    return true;
}

Rect Player::getBounds() const {
    int32_t lower = crouching ? 10 : 0;
    // Crouching moves the top down by 10 and shrinks the height to 25, so the bottom stays at
    // pos.y + 34, matching bottom().
    return Rect{pos.x, wrapAdd(pos.y, lower), 20, 35 - lower};
}

Rect Thing::rect() const {
    // A size of 3 gives a side of 7, spanning pos - 3 to pos + 3.
    int32_t side = wrapAdd(wrapMul(2, size), 1);
    return Rect{wrapSub(pos.x, size), wrapSub(pos.y, size), side, side};
}

Rect bounds(const Player& p) {
    return p.getBounds();
}
Rect bounds(const Block& b) {
    return Rect{b.pos.x, b.pos.y, b.size.x, b.size.y};
}

int32_t top(const Player& p) {
    return p.pos.y;
}
int32_t left(const Player& p) {
    return p.pos.x;
}
int32_t right(const Player& p) {
    // 19 and 34 are the last pixels of the 20 by 35 box, inclusive like collide.
    return wrapAdd(p.pos.x, 19);
}
int32_t bottom(const Player& p) {
    return wrapAdd(p.pos.y, 34);
}
int32_t top(const Block& b) {
    return b.pos.y;
}
int32_t left(const Block& b) {
    return b.pos.x;
}
int32_t right(const Block& b) {
    return wrapSub(wrapAdd(b.pos.x, b.size.x), 1);
}
int32_t bottom(const Block& b) {
    return wrapSub(wrapAdd(b.pos.y, b.size.y), 1);
}

void addThing(std::vector<ThingContainer>& tcs, const Thing& t) {
    addThingFrom(tcs, t, 0);
}

std::size_t addThingFrom(std::vector<ThingContainer>& tcs, const Thing& t, std::size_t from) {
    // The scan starts at `from`, so a free slot below it is never reused by this call. The chosen
    // slot is overwritten whole with a used container.
    for (std::size_t i = from; i < tcs.size(); ++i) {
        if (!tcs[i].used) {
            tcs[i] = ThingContainer{true, t};
            return i;
        }
    }
    tcs.push_back(ThingContainer{true, t});
    return tcs.size() - 1;
}

void setupPlayers(World& world, int32_t count, int32_t myself) {
    // Both checks run before the table is replaced, so a refused setup keeps the old players and
    // `myself`.
    if (count < 1 || count > maxWorldPlayers) {
        throw GameError("Bad player count: " + std::to_string(count));
    }
    if (myself < 0 || myself >= count) {
        throw GameError("Bad own player number: " + std::to_string(myself) + " of " +
                        std::to_string(count) + " players");
    }
    Player start;
    start.pos = spawnPoint;
    start.acquire(fireBall);
    // The old table is replaced: every player is a copy of `start`, with full life and fireBall.
    world.players.assign(static_cast<size_t>(count), start);
    world.myself = myself;
}

void step(World& world) {
    // The order matters: things are resolved against players already pushed out of blocks, and the
    // counters advance only after every hit of the tick.
    movePlayers(world);
    resolvePlayers(world);
    resolveThings(world);
    increment(world);
}

}  // namespace brallo::game
