// The world digest: XXH3 (64 bits) over every field of the simulation state, written as
// fixed-width little-endian integers in a fixed order, so it is the same on every platform and
// with every standard library.
#include <random>

#include "brallo/game/weapon.h"
#include "brallo/game/world.h"

// Header-only: the simulation library links nothing but the standard library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace brallo::game {

namespace {

// Writes the fields into a small buffer and hands it to XXH3 a buffer at a time: the result is
// XXH3_64bits of the whole byte sequence, at the hash's speed rather than a call per field.
class Hasher {
  public:
    Hasher() {
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset(&state_);
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void byte(uint8_t b) {
        room(1);
        buf_[n_++] = b;
    }
    void u32(uint32_t v) {
        room(4);
        for (int i = 0; i < 4; ++i) buf_[n_++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void flag(bool b) { byte(b ? 1 : 0); }
    void fint(Fint f) { i32(f.a); }
    void vec(Vec<int32_t> v) {
        i32(v.x);
        i32(v.y);
    }
    void vec(Vec<Fint> v) {
        fint(v.x);
        fint(v.y);
    }
    void color(Color c) {
        byte(c.r);
        byte(c.g);
        byte(c.b);
    }
    void weapon(const Weapon* w) { i32(weaponIndex(w)); }
    void count(size_t n) {
        u32(static_cast<uint32_t>(n));
        u32(static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32));
    }
    void list(const WeaponList& l) {
        count(l.size());
        for (const Weapon* w : l) weapon(w);
    }
    uint64_t value() {
        flush();
        return XXH3_64bits_digest(&state_);
    }

  private:
    void room(size_t k) {
        if (n_ + k > sizeof buf_) flush();
    }
    void flush() {
        XXH3_64bits_update(&state_, buf_, n_);
        n_ = 0;
    }

    XXH3_state_t state_;
    uint8_t buf_[1024];
    size_t n_ = 0;
};

void hashPlayer(Hasher& h, const Player& p) {
    h.vec(p.pos);
    h.vec(p.speed);
    h.i32(static_cast<int32_t>(p.dir));
    h.flag(p.jumping);
    h.flag(p.crouching);
    h.flag(p.shooting);
    h.i32(p.coolDown);
    h.i32(p.invicible);
    h.i32(p.ammo);
    h.weapon(p.weapon);
    h.i32(p.live);
    h.i32(p.points);
    h.u32(p.lastStood);
    h.flag(p.looksLeft);
}

void hashThing(Hasher& h, const ThingContainer& tc) {
    h.flag(tc.used);
    const Thing& t = tc.t;
    h.vec(t.pos);
    h.vec(t.speed);
    h.color(t.color);
    h.byte(static_cast<uint8_t>(t.kind));
    h.i32(t.size);
    h.i32(t.owner);
    h.weapon(t.weapon);
    h.i32(t.spotList);
    h.vec(t.acceleration);
}

}  // namespace

uint64_t digest(const World& world) {
    Hasher h;
    h.count(world.players.size());
    for (const Player& p : world.players) hashPlayer(h, p);
    h.count(world.blocks.size());
    for (const Block& b : world.blocks) {
        h.vec(b.pos);
        h.vec(b.size);
        h.flag(b.platform);
    }
    h.count(world.things.size());
    for (const ThingContainer& tc : world.things) hashThing(h, tc);
    // The generator counts by what it draws next: its text form is each standard library's
    // own layout, but the numbers it draws are fixed for every library, and 624 of them in a
    // row determine everything it draws after them. A copy draws them; rnd stays as it is.
    std::mt19937 next = world.rnd;
    for (size_t i = 0; i < std::mt19937::state_size; ++i) h.u32(static_cast<uint32_t>(next()));
    h.i32(world.winPoints);
    h.u32(static_cast<uint32_t>(world.gameMode));
    // Whether the match is decided, not the verdict: win or lose depends on which client looks,
    // and the digests of all clients of a match must agree.
    h.i32(world.endState == EndState::none ? 0 : 1);
    h.list(world.silverList);
    h.list(world.goldList);
    h.count(world.spotLists.size());
    for (const WeaponList& l : world.spotLists) h.list(l);
    return h.value();
}

}  // namespace brallo::game
