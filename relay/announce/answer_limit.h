// How many discovery answers the relay may send: at most `perSecond` a second in all and
// `perSource` a second to one address, so that a flood of queries (forged sources included)
// costs a bounded trickle of answers. Read by the announcer's thread alone; the tests drive it
// with made-up times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

namespace brallo::relay::announce {

class AnswerLimit {
  public:
    using Clock = std::chrono::steady_clock;

    /// At most `maxSources` addresses are told apart in one second; queries from further ones
    /// are refused until the second is over.
    AnswerLimit(std::uint32_t perSecond, std::uint32_t perSource, std::size_t maxSources = 1024);

    /// Whether an answer to `source` (an IPv4 address) may leave at `now`; counts it if so.
    bool allow(std::uint32_t source, Clock::time_point now);

  private:
    std::uint32_t perSecond_;
    std::uint32_t perSource_;
    std::size_t maxSources_;
    Clock::time_point windowEnd_{};
    std::uint32_t total_ = 0;
    std::map<std::uint32_t, std::uint32_t> bySource_;
};

}  // namespace brallo::relay::announce
