// Token buckets in thousandths of a line, so that refilling needs no fractions.
#include "relay/core/fast_people.h"

#include <algorithm>
#include <utility>

namespace brallo::relay {

// Each seat starts with a full bucket (the Seat default) and its refill time at `start`, so only
// time after construction adds tokens.
MatchPeople::MatchPeople(std::size_t seats, Clock::time_point start) : seats_(seats) {
    for (Seat& seat : seats_) seat.refilled = start;
}

bool MatchPeople::takeChat(std::size_t seatNumber, Clock::time_point now) {
    Seat& seat = seats_.at(seatNumber);
    // A `now` that is not later than the last refill adds nothing and leaves `refilled` as it is.
    if (now > seat.refilled) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - seat.refilled).count();
        // 1000 thousandths a chatEvery; a long silence refills the burst and no more.
        const std::int64_t gained = std::min<std::int64_t>(elapsed, chatBurst * chatEvery.count()) *
                                    1000 / chatEvery.count();
        // Example: 300 left and 2500 ms of silence gain 2500, giving 2800 (two lines with 800
        // over); the sum never goes above 4000.
        seat.milliTokens = std::min<std::int64_t>(chatBurst * 1000, seat.milliTokens + gained);
        seat.refilled = now;
    }
    // Only a whole token lets a line through; a partial one stays in the bucket to grow.
    if (seat.milliTokens < 1000) return false;
    seat.milliTokens -= 1000;
    return true;
}

bool MatchPeople::floodStarts(std::size_t seat) {
    // The count is tested before it grows, so only the first drop since the last floodEnds returns
    // true.
    return seats_.at(seat).dropped++ == 0;
}

std::int64_t MatchPeople::floodEnds(std::size_t seat) {
    // Returns the run's count and resets it to zero, so the next drop starts a new run.
    return std::exchange(seats_.at(seat).dropped, 0);
}

bool MatchPeople::roundTrip(std::size_t seatNumber, std::int64_t ms, Clock::time_point now) {
    Seat& seat = seats_.at(seatNumber);
    seat.roundTripMs = ms;
    // The value is stored before the rate check, so roundTripMs returns the latest report even
    // when it is not passed on; a seat's first report always passes.
    if (seat.roundTripSent && now - *seat.roundTripSent < roundTripEvery) return false;
    seat.roundTripSent = now;
    return true;
}

std::optional<std::int64_t> MatchPeople::roundTripMs(std::size_t seat) const {
    return seats_.at(seat).roundTripMs;
}

}  // namespace brallo::relay
