// A diagnostic log of the pictures the window client draws in a fast match (`brallo --fast
// --frame-log FILE`): one line per frame, so that a test or a benchmark can tell in which frame an
// own command reached the screen. Written by the fast main loop; read by tests/e2e and bench/.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "brallo/fast/match.h"
#include "brallo/game/world.h"

namespace brallo {

class FrameLog {
  public:
    /// Creates or truncates `path`; throws std::runtime_error when it cannot.
    explicit FrameLog(const std::string& path);

    /// One drawn frame: `nowUs` on the steady clock (CLOCK_MONOTONIC, comparable between
    /// processes), the ticks of `stats`, the own player of `drawn` and the own command of the
    /// present tick. The line:
    /// `frame US present P confirmed C pos X Y command CMD`.
    void frame(int64_t nowUs, const fast::MatchStats& stats, const game::World& drawn,
               std::string_view command);

  private:
    std::ofstream out_;
    std::string path_;
};

}  // namespace brallo
