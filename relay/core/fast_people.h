// The relay's side of the people of a fast match (protocol version 2): each seat's chat rate
// (a token bucket), its reported round trip and when it was last passed on. Pure state over
// times given by the caller; relay_people.cpp drives it and says what it decided.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "relay/core/spectators.h"

namespace brallo::relay {

class MatchPeople {
  public:
    /// A burst of this many chat lines, then one every chatEvery.
    static constexpr std::int64_t chatBurst = 4;
    static constexpr std::chrono::milliseconds chatEvery{1000};
    /// A seat's round trip is passed on to the others at most once in this time.
    static constexpr std::chrono::milliseconds roundTripEvery{1000};

    MatchPeople(std::size_t seats, Clock::time_point start);

    /// A chat line of `seat` at `now` takes a token: false when its bucket is empty (the line
    /// is dropped).
    bool takeChat(std::size_t seat, Clock::time_point now);
    /// Notes a dropped line; true for the first of a run (the one to log).
    bool floodStarts(std::size_t seat);
    /// A line got through after a run of dropped ones: how many were dropped (0 for none).
    std::int64_t floodEnds(std::size_t seat);

    /// Notes `seat`'s round trip; true when it is to be passed on now.
    bool roundTrip(std::size_t seat, std::int64_t ms, Clock::time_point now);
    std::optional<std::int64_t> roundTripMs(std::size_t seat) const;

  private:
    struct Seat {
        std::int64_t milliTokens = chatBurst * 1000;
        Clock::time_point refilled;
        std::int64_t dropped = 0;  ///< lines dropped in the current run
        std::optional<std::int64_t> roundTripMs;
        std::optional<Clock::time_point> roundTripSent;
    };
    std::vector<Seat> seats_;
};

}  // namespace brallo::relay
