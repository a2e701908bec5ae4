// "watch N": the word, one space, a decimal match number without leading zeros, one LF.
#include "spectator_request.h"

#include <charconv>

namespace brallo::relay {

// Bytes go into line_ one at a time, so a request split over several reads is judged as soon as
// its LF arrives. Any byte after a judged line, even in the same call, makes the request bad. The
// LF counts toward maxLine: a 32-byte line ending in LF is judged, a 32nd byte that is not an LF
// is bad.
SpectatorRequest::State SpectatorRequest::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (state_ == State::bad) break;
        if (state_ == State::watch) {
            state_ = State::bad;
            problem_ = "more than one request";
            break;
        }
        line_.push_back(c);
        if (c == '\n') {
            judge();
        } else if (line_.size() >= maxLine) {
            state_ = State::bad;
            problem_ = "request longer than " + std::to_string(maxLine) + " bytes";
        }
    }
    return state_;
}

void SpectatorRequest::judge() {
    constexpr std::string_view word = "watch ";
    std::string_view text(line_);
    // line_ always ends in its LF here, because judge runs only on one.
    text.remove_suffix(1);
    // std::min keeps substr in range for a line shorter than "watch ".
    std::string_view number = text.substr(std::min(word.size(), text.size()));
    // "watch 0" passes as a single digit, while "watch 007" fails on its leading zero. A number
    // too big for uint64 fails through from_chars' error.
    bool digits = !number.empty() && number.find_first_not_of("0123456789") == number.npos &&
                  (number.size() == 1 || number[0] != '0');
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), match_);
    if (text.substr(0, word.size()) != word || !digits || ec != std::errc{} ||
        end != number.data() + number.size()) {
        state_ = State::bad;
        problem_ = "not \"watch N\"";
        return;
    }
    state_ = State::watch;
}

}  // namespace brallo::relay
