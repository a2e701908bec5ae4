// The delay as a queue of tick lengths: 4 bytes a held-back tick.
#include "match_feed.h"

namespace brallo::relay {

MatchFeed::MatchFeed(std::int32_t players, std::uint32_t seed, std::string_view config,
                     std::int64_t delayTicks, MatchHistory::Limits limits,
                     MatchHistory::SpillMaker spill, int version)
    : history_(limits, std::move(spill)),
      buffer_(history_),
      stream_(&buffer_),
      writer_(stream_),
      delayTicks_(delayTicks < 0 ? 0 : delayTicks) {
    writer_.header(players, seed, config, version);
    stream_.flush();
    // The header counts as visible from the start, so spectators can receive it before the first
    // tick is done.
    visibleEnd_ = writtenEnd_ = history_.size();
}

void MatchFeed::tickDone() {
    stream_.flush();
    ++ticks_;
    // A tick's length is how far the history grew since the last complete tick: growing from 120
    // to 150 bytes queues 30.
    heldBack_.push_back(static_cast<std::uint32_t>(history_.size() - writtenEnd_));
    writtenEnd_ = history_.size();
    // With a delay of 2, tick 3 leaves three lengths queued; the oldest is released, which moves
    // visibleEnd_ past tick 1 and makes visibleTick_ 1.
    while (static_cast<std::int64_t>(heldBack_.size()) > delayTicks_) {
        visibleEnd_ += heldBack_.front();
        heldBack_.pop_front();
        ++visibleTick_;
    }
}

void MatchFeed::ended() {
    stream_.flush();
    ended_ = true;
    heldBack_.clear();
    visibleTick_ = ticks_;
    visibleEnd_ = writtenEnd_ = history_.size();
}

std::size_t MatchFeed::memoryBytes() const {
    return history_.memoryBytes() + heldBack_.size() * sizeof(std::uint32_t);
}

}  // namespace brallo::relay
