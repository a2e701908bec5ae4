// The fast client's net graph: a small panel of bars (round trip, jitter, ticks ahead, rollback
// depth) and a strip of the recent ticks ahead and rollback depths. Reads plain numbers the
// caller takes from its session; called by the window client's fast loop after the HUD.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace brallo {

struct NetSample {
    int64_t rttMs = 0;
    int64_t jitterMs = 0;
    int64_t ticksAhead = 0;
    int64_t rollbackDepth = 0;  ///< ticks re-simulated in the frame, 0 for none
};

class NetGraph {
  public:
    static constexpr std::size_t history = 120;

    void add(const NetSample& sample);
    /// The panel in the window's bottom left corner: four bars with a mark every 10 units
    /// (round trip in 5 ms, jitter in ms, ticks), then the strip of the last `history` samples,
    /// ticks ahead in grey and rollback depths in red over them.
    void draw(SDL_Renderer* display) const;

  private:
    std::array<NetSample, history> samples_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

}  // namespace brallo
