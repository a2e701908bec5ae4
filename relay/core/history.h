// A match's record text kept for spectators, in bounded memory: the newest bytes stay in
// memory and older ones go to an unlinked temporary file, read back in chunks for a spectator
// who catches up. The relay core's spectator desk keeps one per match; tests drive it from
// memory with a spill store of their own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace brallo::relay {

/// Where a history's older bytes go. `write` appends at `offset` (the bytes before it are
/// already written); both return an error text, empty on success.
class SpillStore {
  public:
    virtual ~SpillStore() = default;
    virtual std::string write(std::uint64_t offset, std::string_view bytes) = 0;
    virtual std::string read(std::uint64_t offset, std::size_t count, char* into) const = 0;
};

/// An unlinked file in $TMPDIR (or /tmp): its space goes back to the system when it is closed,
/// also when the relay is killed. Throws std::runtime_error when it cannot be made.
std::unique_ptr<SpillStore> temporaryFileSpill();

struct HistoryLimits {
    std::size_t memory = 8 << 10;  ///< bytes kept in memory at most, plus one block
    std::size_t block = 4 << 10;   ///< the unit of memory and of spilling
    /// While the spill file cannot be made or written (out of descriptors, a full disk), the
    /// bytes stay in memory up to this, and spilling is tried again with each new block; past
    /// it the history is lost.
    std::size_t shortage = 256 << 10;
};

class MatchHistory {
  public:
    using Limits = HistoryLimits;
    using SpillMaker = std::function<std::unique_ptr<SpillStore>()>;

    explicit MatchHistory(HistoryLimits limits = {}, SpillMaker spill = temporaryFileSpill);

    /// Appends record text. A spill that fails is tried again with the next block, the bytes
    /// waiting in memory meanwhile; once they pass Limits::shortage the history is failed: it
    /// keeps nothing more and frees its memory.
    void append(std::string_view bytes);
    /// Bytes appended so far (also after a failure).
    std::uint64_t size() const { return size_; }
    bool failed() const { return !failure_.empty(); }
    /// Why spilling failed; empty while it has not.
    const std::string& failure() const { return failure_; }

    /// Appends to `out` the bytes from `from` on, at most `max` of them and never past size().
    /// Returns false (and sets failure) when the spill file cannot be read.
    bool read(std::uint64_t from, std::size_t max, std::string& out);

    /// Bytes held in memory right now (the blocks' capacity).
    std::size_t memoryBytes() const;
    /// Bytes moved to the spill file so far.
    std::uint64_t spilledBytes() const { return spilled_; }

  private:
    void fail(std::string why);
    /// A spill failed for `why`: true to keep the bytes in memory and try again later.
    bool holdOn(std::string why);

    Limits limits_;
    SpillMaker makeSpill_;
    std::unique_ptr<SpillStore> spill_;
    std::deque<std::string> blocks_;  ///< the bytes from spilled_ on, each block at most `block`
    std::uint64_t spilled_ = 0;
    std::uint64_t size_ = 0;
    std::string failure_;
    std::size_t heldAt_ = 0;  ///< blocks in memory when spilling last failed; 0: it did not
};

/// An output buffer that hands what it is given to a history on every flush, so a RecordWriter
/// can write the very bytes of a record file into it.
class HistoryBuffer : public std::streambuf {
  public:
    explicit HistoryBuffer(MatchHistory& history);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    void pass();

    MatchHistory& history_;
    char buffer_[512];
};

}  // namespace brallo::relay
