// Reading a relay record for watching: the strict reader of the relay's core, made forgiving of
// a record that goes wrong part way (a crashed relay's torn last line, a damaged line): the good
// ticks before the fault are kept and the fault becomes one line to show. Used by the viewer.
#pragma once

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

/// The whole file; throws std::runtime_error naming it when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace brallo::playback
