/*
 * Keeps the last 120 net samples in a ring and paints them as a panel at the window's bottom left:
 * four bars for the newest sample and a strip of history columns. add() writes at next_ and wraps;
 * count_ stops at history, so draw() knows how many slots hold real samples.
 */
#include "brallo/draw/netgraph.h"

#include <algorithm>

#include "brallo/draw/window.h"

namespace brallo {
namespace {

constexpr game::Color panelGrey{30, 30, 30};
constexpr game::Color markGrey{90, 90, 90};
constexpr game::Color rttBlue{80, 160, 255};
constexpr game::Color jitterYellow{240, 200, 60};
constexpr game::Color aheadGreen{90, 220, 120};
constexpr game::Color rollbackRed{240, 70, 70};
constexpr game::Color historyGrey{150, 150, 150};

constexpr int64_t panelX = 4, panelWidth = 250, barHeight = 6, stripHeight = 40;
// Four bar rows of 6 pixels plus 3 of gap, the 40-pixel strip and 9 pixels of margin: 36 + 40 + 9
// = 85.
constexpr int64_t panelHeight = 4 * (barHeight + 3) + stripHeight + 9;
constexpr int64_t panelY = window::height - panelHeight - 4;

void bar(SDL_Renderer* display, int64_t row, int64_t units, game::Color color) {
    const int64_t y = panelY + 4 + row * (barHeight + 3);
    window::fill(display, color, panelX + 4, y, std::clamp<int64_t>(units, 0, 100) * 2, barHeight);
    for (int64_t mark = 10; mark < 100; mark += 10) {
        window::fill(display, markGrey, panelX + 4 + mark * 2, y + barHeight - 2, 1, 2);
    }
}

}  // namespace

void NetGraph::add(const NetSample& sample) {
    samples_[next_] = sample;
    next_ = (next_ + 1) % history;
    count_ = std::min(count_ + 1, history);
}

void NetGraph::draw(SDL_Renderer* display) const {
    window::fill(display, panelGrey, panelX, panelY, panelWidth, panelHeight);
    if (count_ == 0) return;
    // next_ points past the newest sample, so the newest sits one slot back; with next_ 0 that is
    // slot 119.
    const NetSample& last = samples_[(next_ + history - 1) % history];
    bar(display, 0, last.rttMs / 5, rttBlue);
    bar(display, 1, last.jitterMs, jitterYellow);
    bar(display, 2, last.ticksAhead, aheadGreen);
    bar(display, 3, last.rollbackDepth, rollbackRed);

    // One column per sample, newest on the right, a tick two pixels high (20 ticks fill it).
    const int64_t bottom = panelY + panelHeight - 4;
    for (std::size_t i = 0; i < count_; ++i) {
        const NetSample& s = samples_[(next_ + history - count_ + i) % history];
        // The oldest shown sample takes column history - count_, so a partly filled strip hugs the
        // right edge: 3 samples take columns 117 to 119.
        const int64_t x = panelX + 4 + static_cast<int64_t>(history - count_ + i) * 2;
        const int64_t ahead = std::clamp<int64_t>(s.ticksAhead * 2, 0, stripHeight);
        const int64_t depth = std::clamp<int64_t>(s.rollbackDepth * 2, 0, stripHeight);
        window::fill(display, historyGrey, x, bottom - ahead, 2, ahead);
        window::fill(display, rollbackRed, x, bottom - depth, 2, depth);
    }
}

}  // namespace brallo
