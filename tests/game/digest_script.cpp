// brallo-digest-script: plays the recorded match of the digest tests and prints
// "tick T digest D" (D in 16 lower-case hexadecimal digits) after every tick. ./test runs it
// from the libstdc++ and from the libc++ build and requires the same output.
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "recorded_script.h"

int main() {
    try {
        brallo::game::recorded::playScript([](int tick, const brallo::game::World& w) {
            std::printf("tick %d digest %016" PRIx64 "\n", tick, brallo::game::digest(w));
        });
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brallo-digest-script: %s\n", e.what());
        return 1;
    }
}
