// One match as spectators receive it: its record text, written by a RecordWriter of its own
// into a bounded history, and where each tick's lines end, so a delay can hold ticks back.
// The relay core writes it as the match runs; the spectator desk reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string_view>

#include "brallo/record/record.h"
#include "relay/core/history.h"

namespace brallo::relay {

class MatchFeed {
  public:
    /// Writes the record's header. `delayTicks`: how many ticks a tick's lines wait before
    /// spectators see them.
    MatchFeed(std::int32_t players, std::uint32_t seed, std::string_view config,
              std::int64_t delayTicks, HistoryLimits limits = {},
              MatchHistory::SpillMaker spill = temporaryFileSpill,
              int version = record::recordVersion);
    MatchFeed(const MatchFeed&) = delete;
    MatchFeed& operator=(const MatchFeed&) = delete;

    /// The writer of the match's lines: tick, digest, result, end, as for the record file.
    record::RecordWriter& record() { return writer_; }
    /// The lines of the tick just written (its tick line, digest and result) are complete.
    void tickDone();
    /// The end line is written: everything is visible now, the delay no longer holds back.
    void ended();

    bool isEnded() const { return ended_; }
    /// Tick lines written.
    std::int64_t ticks() const { return ticks_; }
    /// The newest tick spectators may see: ticks() less the delay, at least 0.
    std::int64_t visibleTick() const { return visibleTick_; }
    /// Spectators may receive the history's bytes before this offset.
    std::uint64_t visibleEnd() const { return visibleEnd_; }
    MatchHistory& history() { return history_; }
    const MatchHistory& history() const { return history_; }
    /// Bytes this feed holds in memory: its history's blocks and the delay's tick table.
    std::size_t memoryBytes() const;

  private:
    MatchHistory history_;
    HistoryBuffer buffer_;
    std::ostream stream_;
    record::RecordWriter writer_;
    std::int64_t delayTicks_;
    std::int64_t ticks_ = 0;
    std::int64_t visibleTick_ = 0;
    std::uint64_t visibleEnd_ = 0;
    std::uint64_t writtenEnd_ = 0;        ///< end of the last complete tick's lines
    std::deque<std::uint32_t> heldBack_;  ///< lengths of the ticks' lines not visible yet
    bool ended_ = false;
};

}  // namespace brallo::relay
