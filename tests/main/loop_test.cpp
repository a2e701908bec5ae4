// The client's pacing of its tick passes.
#include "brallo/main/loop.h"

#include <gtest/gtest.h>

namespace brallo {
namespace {

struct PaceCase {
    uint32_t elapsed;
    uint32_t wait;
};

TEST(PacingTest, ATickPassLastsAtLeastOneFrame) {
    for (PaceCase c : {PaceCase{0, 16}, PaceCase{1, 15}, PaceCase{15, 1}, PaceCase{16, 0},
                       PaceCase{17, 0}, PaceCase{4000000000u, 0}}) {
        EXPECT_EQ(paceDelay(c.elapsed), c.wait) << c.elapsed;
    }
    // The millisecond counter wraps after 49.7 days; the unsigned difference stays right.
    uint32_t before = 0xFFFFFFFAu, now = 4;
    EXPECT_EQ(paceDelay(now - before), 6u);
}

}  // namespace
}  // namespace brallo
