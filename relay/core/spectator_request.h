// The one line a spectator sends after the match list, "watch N": read as its bytes arrive,
// strictly and within a fixed size. Used by the relay core's spectator desk and its fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brallo::relay {

class SpectatorRequest {
  public:
    /// The longest request, its line end included.
    static constexpr std::size_t maxLine = 32;

    enum class State { more, watch, bad };

    /// Takes the next bytes. `watch` once a whole valid line came; `bad` for anything else:
    /// a malformed or over-long line, or any byte after the line. Stays `bad` once bad.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    /// The match asked for; valid in state `watch`.
    std::uint64_t match() const { return match_; }
    /// Why the request is bad: printable ASCII, for the "refused" line and the log.
    const std::string& problem() const { return problem_; }

  private:
    void judge();

    State state_ = State::more;
    std::string line_;
    std::uint64_t match_ = 0;
    std::string problem_;
};

}  // namespace brallo::relay
