// A spectator's connection to a relay's spectator port: connect, read the match list, ask for
// one match with "watch N", then read its record stream as it arrives, strictly and within
// limits (line lengths, the configuration's size, the list's size, silence). Used by the
// viewer's live view; free of the viewer, so a load generator can use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brallo/record/record_reader.h"
#include "brallo/spectate/match_list.h"
#include "brallo/spectate/watch_stream.h"

namespace brallo::spectate {

/// The port `--live HOST` means when it names none.
inline constexpr std::uint16_t defaultSpectatorPort = 11113;

struct SpectateLimits {
    ListLimits list;
    /// A match's configuration text and players, as the viewer can set one up.
    record::RecordLimits record{std::size_t{64} << 10, 4096};
    /// How long the relay may stay silent (while connecting, in the list, in the stream)
    /// before the connection counts as stopped.
    std::chrono::milliseconds silence{10000};
};

class Spectator {
  public:
    /// Connects; throws SpectateError naming the address when it cannot.
    Spectator(const std::string& host, std::uint16_t port, SpectateLimits limits = {});
    ~Spectator();
    Spectator(const Spectator&) = delete;
    Spectator& operator=(const Spectator&) = delete;

    /// Waits for the whole match list. Throws SpectateError on a fault, a closed connection or
    /// silence past the limit, SpectateRefused on the relay's "refused" line.
    const std::vector<MatchInfo>& readList();
    /// Asks for match `number`'s record stream.
    void watch(std::int64_t number);
    /// Reads what arrives within `wait` (up to `most` bytes) into reader(). Returns true once
    /// the stream is whole (its end line read). Throws SpectateRefused when the relay refuses
    /// the watch, record::RecordError for a malformed stream, SpectateError when the relay
    /// closes before the end line or stays silent past the limit.
    bool poll(std::chrono::milliseconds wait, std::size_t most = std::size_t{1} << 20);

    const record::RecordReader& reader() const { return reader_; }
    record::RecordReader& reader() { return reader_; }

  private:
    /// Waits up to `wait` for bytes and reads up to `most` of them; "" when none came in
    /// time; throws on a closed connection (`closed` says what to report) or an error.
    std::string receive(std::chrono::milliseconds wait, std::size_t most, bool& closed);
    void feedStream(std::string_view bytes);
    void checkSilence() const;

    int fd_ = -1;
    SpectateLimits limits_;
    MatchListReader list_;
    record::RecordReader reader_;
    std::string early_;       ///< bytes that came after the list before "watch" was sent
    RecordStart start_;
    std::chrono::steady_clock::time_point lastBytes_;
};

}  // namespace brallo::spectate
