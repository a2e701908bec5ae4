// The time sync against a simulated relay and link (no real time): it settles at the right number
// of ticks ahead so that its commands arrive a little before their deadlines, keeps the relay's
// pace, measures the round trip, and catches up when it falls behind.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <variant>
#include <vector>

#include "brallo/fast/timesync.h"

namespace brallo::fast {
namespace {

constexpr int64_t tickMs = 16, tickUs = tickMs * 1000;

struct Link {
    int64_t upMs, downMs, jitterMs;
};

/// A relay's clock and a TCP link each way with a fixed delay plus up to `jitterMs` more, in
/// order. One step is one millisecond; the client makes a frame every 2 ms.
class Simulation {
  public:
    explicit Simulation(Link link) : link_(link), rnd_(link.upMs * 1000 + link.jitterMs) {}

    struct Totals {
        int64_t margins = 0, late = 0, marginSumMs = 0;
        int64_t presentAtStart = 0, presentAtEnd = 0;
    };

    /// Runs `ms` milliseconds; the totals count what the relay saw after `measureFromMs`.
    Totals run(int64_t ms, int64_t measureFromMs) {
        Totals totals;
        for (; now_ <= ms * 1000; now_ += 1000) {
            relayStep(now_ >= measureFromMs * 1000 ? &totals : nullptr);
            if (now_ == measureFromMs * 1000) totals.presentAtStart = present_;
            if (now_ % 2000 == 0) clientFrame();
        }
        totals.presentAtEnd = present_;
        return totals;
    }

    int64_t present() const { return present_; }
    int64_t confirmed() const { return confirmed_; }
    const TimeSync& sync() const { return sync_; }

  private:
    struct Command { int64_t tag; };
    struct Ping { int64_t n; };
    struct Up { int64_t arrival; std::variant<Command, Ping> what; };
    struct Tick { int64_t t; std::optional<int64_t> margin; };
    struct Pong { int64_t n; };
    struct Down { int64_t arrival; std::variant<Tick, Pong> what; };

    int64_t delay(int64_t baseMs) {
        const int64_t extra = link_.jitterMs ? static_cast<int64_t>(rnd_() % static_cast<uint32_t>(link_.jitterMs * 1000 + 1)) : 0;
        return baseMs * 1000 + extra;
    }
    void sendUp(std::variant<Command, Ping> what) {
        lastUp_ = std::max(lastUp_, now_ + delay(link_.upMs));
        up_.push_back({lastUp_, what});
    }
    void sendDown(std::variant<Tick, Pong> what) {
        lastDown_ = std::max(lastDown_, now_ + delay(link_.downMs));
        down_.push_back({lastDown_, what});
    }

    void relayStep(Totals* totals) {
        while (!up_.empty() && up_.front().arrival <= now_) {
            Up message = up_.front();
            up_.pop_front();
            if (auto* ping = std::get_if<Ping>(&message.what)) {
                sendDown(Pong{ping->n});
            } else {
                arrived_.push_back({std::get<Command>(message.what).tag, message.arrival});
            }
        }
        if (now_ == 0 || now_ % tickUs != 0) return;
        const int64_t t = now_ / tickUs;
        // The command of the highest tag at most t; those below it are superseded.
        std::optional<std::pair<int64_t, int64_t>> taken;
        std::deque<std::pair<int64_t, int64_t>> waiting;
        for (const auto& c : arrived_) {
            if (c.first <= t) {
                if (!taken || c.first >= taken->first) taken = c;
            } else {
                waiting.push_back(c);
            }
        }
        arrived_ = waiting;
        std::optional<int64_t> margin;
        if (taken) {
            // Against the deadline of the tick the command was sent for, in whole milliseconds
            // rounded toward minus infinity: a late command is late.
            const int64_t us = taken->first * tickUs - taken->second;
            margin = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
            if (totals) {
                ++totals->margins;
                totals->marginSumMs += *margin;
                if (taken->first < t) ++totals->late;  // landed at a later tick than meant
            }
        }
        sendDown(Tick{t, margin});
    }

    void clientFrame() {
        while (!down_.empty() && down_.front().arrival <= now_) {
            Down message = down_.front();
            down_.pop_front();
            if (auto* tick = std::get_if<Tick>(&message.what)) {
                confirmed_ = tick->t;
                if (tick->margin) sync_.onMargin(tick->t, *tick->margin);
            } else {
                sync_.onPong(std::get<Pong>(message.what).n, now_);
            }
        }
        const int64_t ticks = sync_.ticksToRun(now_, present_, confirmed_);
        EXPECT_LE(ticks, TimeSync::maxTicksPerFrame);
        for (int64_t i = 0; i < ticks; ++i) sendUp(Command{++present_});
        if (auto n = sync_.pingDue(now_)) sendUp(Ping{*n});
    }

    Link link_;
    std::mt19937 rnd_;
    int64_t now_ = 0;
    int64_t lastUp_ = 0, lastDown_ = 0;
    std::deque<Up> up_;
    std::deque<Down> down_;
    std::deque<std::pair<int64_t, int64_t>> arrived_;  ///< tag, arrival
    int64_t present_ = 0, confirmed_ = 0;
    TimeSync sync_{tickMs, 0};
};

TEST(TimeSync, SettlesAheadByTheRoundTripAndKeepsThePace) {
    const Link links[] = {{1, 1, 0}, {20, 20, 0}, {125, 125, 0}, {60, 40, 15}, {125, 125, 30}};
    for (const Link& link : links) {
        SCOPED_TRACE("up " + std::to_string(link.upMs) + " down " + std::to_string(link.downMs) +
                     " jitter " + std::to_string(link.jitterMs));
        Simulation sim(link);
        const auto totals = sim.run(40'000, 20'000);

        // 20 s at 62.5 ticks a second.
        const int64_t ran = totals.presentAtEnd - totals.presentAtStart;
        EXPECT_NEAR(ran, 1250, 20);
        ASSERT_GT(totals.margins, 1000);
        const int64_t meanMargin = totals.marginSumMs / totals.margins;
        EXPECT_GE(meanMargin, 0);
        EXPECT_LE(meanMargin, tickMs + 2 * link.jitterMs + 3 * tickMs);
        EXPECT_LE(totals.late * 100, totals.margins * 5) << "late " << totals.late;

        const auto& stats = sim.sync().stats();
        ASSERT_TRUE(stats.rttUs.has_value());
        const int64_t rtt = (link.upMs + link.downMs) * 1000;
        EXPECT_NEAR(*stats.rttUs, rtt + link.jitterMs * 1000, rtt / 10 + link.jitterMs * 1000 + 1000);
        if (link.jitterMs > 0) {
            EXPECT_GT(stats.jitterUs, 0);
        }
        // Ahead of the confirmed stream by about the round trip and the margin, in ticks.
        const int64_t expectedAhead = (rtt + link.jitterMs * 2000 + stats.targetMarginUs) / tickUs;
        EXPECT_NEAR(sim.present() - sim.confirmed(), expectedAhead, 4);
    }
}

TEST(TimeSync, CatchesUpSeveralTicksPerFrameWhenBehind) {
    TimeSync sync(tickMs, 0);
    int64_t present = 0;
    const int64_t confirmed = 40;
    int64_t now = 0;
    int frames = 0;
    while (present <= confirmed) {
        now += 4000;
        const int64_t ticks = sync.ticksToRun(now, present, confirmed);
        EXPECT_GE(ticks, 1);
        EXPECT_LE(ticks, TimeSync::maxTicksPerFrame);
        present += ticks;
        ASSERT_LT(++frames, 10);
    }
    EXPECT_GE(frames, 3);  // 41 ticks at 16 a frame at most
}

TEST(TimeSync, LateCommandsMakeItRunAheadOnce) {
    TimeSync sync(tickMs, 0);
    EXPECT_EQ(sync.ticksToRun(16'000, 0, 0), 1);
    // Commands 40 ms late: run ahead by enough ticks at once, then ignore the margins of the
    // commands sent before the jump.
    sync.onMargin(1, -40);
    const int64_t jump = sync.ticksToRun(17'000, 1, 1);
    EXPECT_GE(jump, 3);
    EXPECT_LE(jump, 5);
    sync.onMargin(2, -30);
    EXPECT_EQ(sync.ticksToRun(18'000, 1 + jump, 2), 0);
    EXPECT_EQ(sync.stats().jumps, 1);
}

TEST(TimeSync, NeverFurtherAheadThanTheRelayAllows) {
    TimeSync sync(tickMs, 0);
    int64_t present = 0;
    for (int64_t now = 4000; now < 10'000'000; now += 4000) present += sync.ticksToRun(now, present, 5);
    EXPECT_EQ(present, 5 + TimeSync::maxLead);
}

TEST(TimeSync, PacesByTheMargin) {
    const int64_t cases[][2] = {{200, 950}, {40, 980}, {16, 1000}, {10, 1000}, {2, 1020}, {0, 1020}};
    for (const auto& c : cases) {
        TimeSync sync(tickMs, 0);
        sync.onMargin(1, c[0]);
        EXPECT_EQ(sync.stats().pacePermille, c[1]) << "margin " << c[0];
    }
}

TEST(TimeSync, AtTheConfirmedTickNothingIsLateYet) {
    TimeSync sync(tickMs, 0);
    EXPECT_EQ(sync.ticksToRun(16'000, 0, 0), 1);
    // Tick 1 is confirmed as soon as the client has played it (a round trip of nothing): the
    // command for tick 2 is due in 15 ms, not late.
    EXPECT_EQ(sync.ticksToRun(17'000, 1, 1), 0);
    EXPECT_EQ(sync.stats().jumps, 0);
    // Past the present, the commands for the confirmed ticks are late: run ahead at once.
    EXPECT_GE(sync.ticksToRun(18'000, 1, 3), 3);
    EXPECT_EQ(sync.stats().jumps, 1);
}

TEST(TimeSync, TheTargetMarginFollowsTheSpreadOfTheMargins) {
    struct Case {
        const char* what;
        std::vector<int64_t> marginsMs;  // repeated
        int64_t leastUs, mostUs;
    };
    const Case cases[] = {
        {"steady: a quarter tick", {10}, tickUs / 4, tickUs / 4},
        {"10 ms either side: three times that", {0, 20}, 27'000, 33'000},
        {"late ones count", {-10, 30}, 50'000, 70'000},
    };
    for (const Case& c : cases) {
        TimeSync sync(tickMs, 0);
        for (int64_t tick = 1; tick <= 400; ++tick) {
            sync.onMargin(tick, c.marginsMs[static_cast<size_t>(tick) % c.marginsMs.size()]);
        }
        EXPECT_GE(sync.stats().targetMarginUs, c.leastUs) << c.what;
        EXPECT_LE(sync.stats().targetMarginUs, c.mostUs) << c.what;
    }
}

TEST(TimeSync, RoundTripFromPingsAndUnknownAnswersIgnored) {
    TimeSync sync(tickMs, 0);
    const int64_t target = sync.stats().targetMarginUs;
    int64_t now = 0;
    for (int i = 0; i < 40; ++i) {
        auto n = sync.pingDue(now);
        ASSERT_TRUE(n.has_value());
        EXPECT_FALSE(sync.pingDue(now + 1000).has_value());
        sync.onPong(*n + 1000, now + 5000);  // never sent
        sync.onPong(*n, now + (i % 2 ? 80'000 : 120'000));
        now += TimeSync::pingIntervalUs;
    }
    ASSERT_TRUE(sync.stats().rttUs.has_value());
    EXPECT_NEAR(*sync.stats().rttUs, 100'000, 15'000);
    EXPECT_NEAR(sync.stats().jitterUs, 20'000, 5'000);
    // The way down's jitter delays what the client sees, never what the relay takes: the
    // target margin follows the relay's margins alone.
    EXPECT_EQ(sync.stats().targetMarginUs, target);
}

}  // namespace
}  // namespace brallo::fast
