// Match records: the line-based file the relay writes for each match (see
// docs/record-format.md) and the reader that turns one back into a `Recording`. The relay writes
// them; the bot's replay, the playback and spectate libraries and the tests read them.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brallo::record {

/// A record file that does not follow the format; the message names the line at fault.
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The decision of a match: the tick in whose step the deciding kill happened, the player whose
/// kill it was (its client shows the win picture) and every player's points right then.
struct RecordedResult {
    std::int64_t tick = 0;
    std::int32_t winner = 0;
    std::vector<std::int32_t> points;
    bool operator==(const RecordedResult&) const = default;
};

/// The world digest of the relay's world right after the step of `tick`, before that tick's
/// commands are applied (where brallo-bot prints its "tick T digest D" lines).
struct RecordedDigest {
    std::int64_t tick = 0;
    std::uint64_t digest = 0;
    bool operator==(const RecordedDigest&) const = default;
};

/// A client of a fast match whose digest of `tick` differed from the relay's world.
struct RecordedDesync {
    std::int64_t tick = 0;
    std::int32_t player = 0;
    bool operator==(const RecordedDesync&) const = default;
};

/// A chat line of a player (version 4): said after `tick` tick lines were written.
struct RecordedChat {
    std::int64_t tick = 0;
    std::int32_t player = 0;
    std::string text;  ///< valid UTF-8 without control characters, at most 120 bytes
    bool operator==(const RecordedChat&) const = default;
};

/// The version RecordWriter writes for a match of the game protocol; readRecording also reads
/// version 1 (no digests, no result), recordVersionDesyncs and recordVersionPeople.
inline constexpr int recordVersion = 2;
/// The version of a fast match's record: version 2 and `desync` lines.
inline constexpr int recordVersionDesyncs = 3;
/// The version of a fast match with clients that name themselves and chat: version 3 and
/// `name` and `chat` lines.
inline constexpr int recordVersionPeople = 4;

struct Recording {
    int version = recordVersion;
    std::int32_t players = 0;
    std::uint32_t seed = 0;
    std::string config;  ///< byte for byte as sent to the clients
    /// One entry per tick, tick 1 first; per tick one entry per player: the 3-byte command the
    /// player sent in answer to that tick's "GoOn", or empty when the player was dropped during
    /// that tick or earlier.
    std::vector<std::vector<std::string>> ticks;
    bool finished = false;  ///< the "end" line is present (absent after a crash of the relay)
    std::vector<RecordedDigest> digests;   ///< in tick order
    std::optional<RecordedResult> result;  ///< absent while the match was undecided
    std::vector<RecordedDesync> desyncs;   ///< in the order written (version 3)
    /// By player: its name (version 4), empty for none; one entry per player in every version.
    std::vector<std::string> names;
    std::vector<RecordedChat> chat;  ///< in the order written (version 4)
    /// Only from readRecordingUpToCut: why the record stops before its end, if it does.
    std::optional<std::string> cutShort;
};

/// Reads a whole record. Throws RecordError on anything malformed, including a torn last line.
Recording readRecording(std::istream& in);

/// The same, for a record whose writing stopped (a full disk, a file-size limit, a crash): a
/// torn last tick line is left out instead of refused, and `cutShort` says so; a record
/// without its "end" line says so too. Everything else is refused as by readRecording.
Recording readRecordingUpToCut(std::istream& in);

/// Writes a record as the match runs; every call ends with a flush so that a crash loses at
/// most the tick being written. A write that fails (a full disk, the file-size limit) makes
/// this and every later call return false and write nothing more; wholeBytes() then tells how
/// much of the output ends with a whole line, so the file can be cut back to it.
class RecordWriter {
  public:
    explicit RecordWriter(std::ostream& out) : out_(out) {}

    bool header(std::int32_t players, std::uint32_t seed, std::string_view config,
                int version = recordVersion);
    /// Commands of one tick in player order; nullopt marks a dropped player.
    bool tick(const std::vector<std::optional<std::string>>& commands);
    /// The digest line of the tick just written.
    bool digest(std::uint64_t value);
    /// The result line: the tick just written decided the match.
    bool result(std::int32_t winner, const std::vector<std::int32_t>& points);
    /// The desync line (version 3): `player`'s digest of `tick`, a tick already written,
    /// differed from the relay's world.
    bool desync(std::int64_t tick, std::int32_t player);
    /// The name line (version 4) of `player`, after the header and before the first tick.
    bool name(std::int32_t player, std::string_view name);
    /// The chat line (version 4): `player` said `text` after the ticks written so far.
    bool chat(std::int32_t player, std::string_view text);
    bool end();

    bool failed() const { return failed_; }
    /// The errno of the failed write (EFBIG, ENOSPC, ...), 0 while nothing failed.
    int error() const { return error_; }
    /// Tick lines written whole.
    std::int64_t ticks() const { return ticks_; }
    /// Bytes written and flushed before the first failure: the header and whole tick lines
    /// with their digest and result lines.
    std::uint64_t wholeBytes() const { return wholeBytes_; }

  private:
    bool write(const std::string& text);

    std::ostream& out_;
    std::int64_t ticks_ = 0;
    std::uint64_t wholeBytes_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

/// A command as one record token: printable ASCII stays, every other byte and "%" become %XX.
std::string encodeCommand(std::string_view command);
/// The inverse of encodeCommand; throws RecordError on a bad escape.
std::string decodeCommand(std::string_view token);

}  // namespace brallo::record
