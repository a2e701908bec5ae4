// Reading a relay record for watching: the strict reader of the relay's core, made forgiving of
// a record that goes wrong part way (a crashed relay's torn last line, a damaged line): the good
// ticks before the fault are kept and the fault becomes one line to show. Used by the viewer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brallo/record/record.h"

namespace brallo::playback {

struct RecordFile {
    record::Recording record;
    /// What is wrong with the record, naming the tick after which it breaks off; empty when it
    /// is whole. A record without its end line (the relay stopped during the match, or cut it back
    /// to its last whole line when a write failed) says so here.
    std::optional<std::string> problem;
};

/// Reads the record from its bytes. Throws record::RecordError when not even the header can be
/// read (not a record, an unknown version, a damaged header): then there is nothing to show.
RecordFile readRecordFile(std::string_view bytes);

/// Records larger than this are refused unread: far more than any match writes (an hour of a
/// four-player match is some 8 MB), and a record is kept whole in memory to be watched.
inline constexpr std::uint64_t maxRecordBytes = std::uint64_t{256} << 20;

/// Reads the record file at `path` piece by piece into the reader, as readRecordFile does with
/// bytes: what is not a record stops at its first bad line, whatever its size (/dev/zero too).
/// Throws std::runtime_error naming the file when it cannot be read or passes `limit` bytes,
/// and record::RecordError as readRecordFile does.
RecordFile readRecordPath(const std::string& path, std::uint64_t limit = maxRecordBytes);

}  // namespace brallo::playback
