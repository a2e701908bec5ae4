// The strict reader of match records (docs/record-format.md), fed bytes as they arrive: from a
// whole file (readRecording), or from a relay's spectator port while the match is played. Every
// check of the format is made here once, line by line, so a record read in pieces is refused
// exactly where the whole file would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/record/record.h"

namespace brallo::record {

/// What a reader accepts before it refuses the input; a line never gets longer than its players
/// need (tick and result lines grow with the players), so no line limit needs setting.
struct RecordLimits {
    std::size_t maxConfigBytes = std::size_t{1} << 20;
    std::int32_t maxPlayers = 1 << 20;
};

class RecordReader {
  public:
    explicit RecordReader(RecordLimits limits = {});

    /// Reads the next bytes of the record: every complete line is checked and added to
    /// recording(); a line without its LF waits for more. Throws RecordError ("record line N:
    /// ...") at the first fault; the lines before it stay in recording(), and every later call
    /// throws the same error.
    void feed(std::string_view bytes);
    /// The input has ended: throws RecordError when it ended inside the header, the
    /// configuration text or a line (a torn line). A record without its end line is whole.
    void finish();
    /// The same for a record whose writing stopped (a full disk, a crash): a torn last line
    /// after the header is left out instead of refused. Returns why the record stops before its
    /// end ("the file ends inside its line N, which is left out", "it has no end line"), nothing
    /// when it is whole.
    std::optional<std::string> finishUpToCut();

    /// The header (players, seed, configuration) has been read.
    bool headerRead() const { return stage_ == Stage::body; }
    /// The end line has been read.
    bool finished() const { return recording_.finished; }
    /// The tick lines read so far, including those taken out by takeTicks.
    std::int64_t ticks() const { return ticks_; }
    /// Ticks no later line can add to: every tick but the newest until the end line, since a
    /// digest or result line of the newest tick may still follow.
    std::int64_t settledTicks() const {
        return recording_.finished || ticks_ == 0 ? ticks_ : ticks_ - 1;
    }
    /// The lines read so far (the configuration's own line ends count).
    std::int64_t lines() const { return line_; }
    const std::optional<std::string>& error() const { return error_; }

    const Recording& recording() const { return recording_; }
    Recording& recording() { return recording_; }
    /// Takes the tick entries read so far out of recording().ticks (the first of them is tick
    /// ticks() - size + 1), so a long stream need not keep them twice.
    std::vector<std::vector<std::string>> takeTicks();

  private:
    enum class Stage { magic, players, seed, config, configText, body };

    [[noreturn]] void fail(std::int64_t line, const std::string& what);
    void readLine(std::string_view line);
    void readTick(const std::vector<std::string_view>& words);
    void readDigest(const std::vector<std::string_view>& words);
    void readResult(const std::vector<std::string_view>& words);
    void readDesync(const std::vector<std::string_view>& words);
    void readName(std::string_view line);
    void readChat(std::string_view line);
    void expectNewestTick(std::string_view word);
    std::size_t maxLine() const;

    RecordLimits limits_;
    Stage stage_ = Stage::magic;
    std::string pending_;      ///< bytes not yet read: a partial line or configuration text
    std::size_t scanned_ = 0;  ///< bytes of pending_ known to hold no LF
    std::size_t configBytes_ = 0;
    std::int64_t line_ = 0;
    std::int64_t ticks_ = 0;
    std::vector<bool> gone_;  ///< per player: its "-" was read
    Recording recording_;
    std::optional<std::string> error_;
};

}  // namespace brallo::record
