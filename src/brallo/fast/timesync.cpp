#include "brallo/fast/timesync.h"

#include <algorithm>
#include <cstdlib>

namespace brallo::fast {
namespace {

constexpr int64_t nominalPace = 1000;

int64_t ceilDiv(int64_t a, int64_t b) {
    return a <= 0 ? 0 : (a + b - 1) / b;
}

}  // namespace

TimeSync::TimeSync(int64_t tickMs, int64_t nowUs)
    : tickUs_(tickMs * 1000), lastUs_(nowUs), nextPingUs_(nowUs) {
    // Until the margins show their spread, aim at a whole tick.
    stats_.marginSpreadUs = tickUs_ / spreadsInTarget;
    stats_.targetMarginUs = targetUs();
}

int64_t TimeSync::targetUs() const {
    // Only what delays the own command counts: the way up and the frames of this machine, as the
    // relay's margins show them. The ping's jitter also holds the way down, which delays what
    // the client sees, never what the relay takes; counting it made every client run a tick or
    // more further ahead than it needs, and roll back that much deeper.
    return std::max(tickUs_ / 4, spreadsInTarget * stats_.marginSpreadUs);
}

int64_t TimeSync::ticksToRun(int64_t nowUs, int64_t presentTick, int64_t confirmedTick) {
    const int64_t elapsed = std::max<int64_t>(0, nowUs - lastUs_);
    lastUs_ = nowUs;
    // A long pause (a suspended machine) must not overflow; the catching up below covers it.
    accumulated_ += std::min<int64_t>(elapsed, 3'600'000'000) * stats_.pacePermille;
    const int64_t cost = tickUs_ * nominalPace;
    int64_t ticks = accumulated_ / cost;
    accumulated_ %= cost;

    bool jumped = false;
    if (pendingJump_ > 0) {
        ticks += pendingJump_;
        pendingJump_ = 0;
        jumped = true;
    }
    if (presentTick + ticks < confirmedTick) {
        // Behind the confirmed stream: commands for those ticks are late already. Run ahead
        // by the round trip and the margin, or by one tick before the round trip is known.
        // At the confirmed tick itself nothing is late yet: on a short round trip the own
        // command for the next tick is due later in the tick, and waiting for it keeps the
        // client from predicting (and rolling back) a tick it need not.
        const int64_t lead = stats_.rttUs ? std::max<int64_t>(1, ceilDiv(*stats_.rttUs + targetUs(), tickUs_)) : 1;
        ticks = confirmedTick + lead - presentTick;
        jumped = true;
    }
    ticks = std::min(ticks, maxTicksPerFrame);
    ticks = std::max<int64_t>(0, std::min(ticks, confirmedTick + maxLead - presentTick));
    if (jumped) {
        ++stats_.jumps;
        // Margins of commands sent before this jump say nothing about the new pace.
        ignoreUntilTick_ = presentTick + ticks;
        haveMargin_ = false;
    }
    lastPresent_ = presentTick + ticks;
    return ticks;
}

int64_t TimeSync::usUntilNextTick() const {
    const int64_t cost = tickUs_ * nominalPace;
    return ceilDiv(cost - accumulated_, stats_.pacePermille);
}

void TimeSync::onMargin(int64_t tick, int64_t marginMs) {
    if (tick <= ignoreUntilTick_) return;
    const int64_t marginUs = marginMs * 1000;
    if (haveMargin_) {
        // Late ones count too: they are the spread the target must cover.
        stats_.marginSpreadUs += (std::abs(marginUs - stats_.marginUs) - stats_.marginSpreadUs) / 8;
    }
    if (marginUs < 0) {
        // Late: the command landed at a later tick than meant. Run ahead at once by enough to
        // arrive with the target margin.
        pendingJump_ = std::max(pendingJump_, ceilDiv(targetUs() - marginUs, tickUs_));
        return;
    }
    if (!haveMargin_) {
        stats_.marginUs = marginUs;
        haveMargin_ = true;
    } else {
        stats_.marginUs += (marginUs - stats_.marginUs) / 8;
    }
    updatePace();
}

void TimeSync::updatePace() {
    stats_.targetMarginUs = targetUs();
    const int64_t error = stats_.marginUs - stats_.targetMarginUs;
    int64_t pace = stats_.pacePermille;
    if (error > 3 * tickUs_) {
        pace = 950;  // far ahead: drift back a little faster
    } else if (error > tickUs_ / 2) {
        pace = 980;
    } else if (error < -tickUs_ / 2) {
        pace = 1020;
    } else if (std::abs(error) < tickUs_ / 4) {
        pace = nominalPace;  // between a quarter and a half tick: keep trimming the same way
    }
    stats_.pacePermille = pace;
}

std::optional<int64_t> TimeSync::pingDue(int64_t nowUs) {
    if (nowUs < nextPingUs_) return std::nullopt;
    nextPingUs_ = nowUs + pingIntervalUs;
    const int64_t n = nextPing_++;
    pingsOut_.emplace_back(n, nowUs);
    // An answer this old is never coming or is useless.
    if (pingsOut_.size() > 16) pingsOut_.pop_front();
    return n;
}

void TimeSync::onPong(int64_t n, int64_t nowUs) {
    auto it = std::find_if(pingsOut_.begin(), pingsOut_.end(),
                           [n](const auto& ping) { return ping.first == n; });
    if (it == pingsOut_.end()) return;
    const int64_t sample = std::max<int64_t>(0, nowUs - it->second);
    pingsOut_.erase(pingsOut_.begin(), it + 1);
    if (!stats_.rttUs) {
        stats_.rttUs = sample;
    } else {
        stats_.jitterUs += (std::abs(sample - *stats_.rttUs) - stats_.jitterUs) / 4;
        *stats_.rttUs += (sample - *stats_.rttUs) / 8;
    }
}

}  // namespace brallo::fast
