/*
 * RecordStart holds the first bytes of the answer to "watch N" until they can no longer be a
 * "refused " line, then passes them and everything after them straight to the RecordReader.
 * WatchStream puts a MatchListReader in front: list bytes are used up first, and the rest of the
 * same chunk goes to RecordStart.
 */
#include "brallo/spectate/watch_stream.h"

#include <algorithm>
#include <utility>

#include "brallo/text/escape.h"

namespace brallo::spectate {

namespace {

constexpr std::string_view refusedPrefix = "refused ";
// A refusal line longer than this is not one.
constexpr std::size_t maxRefusalLine = 256;

}  // namespace

void RecordStart::feed(std::string_view bytes, record::RecordReader& reader) {
    if (streaming_) {
        reader.feed(bytes);
        return;
    }
    first_.append(bytes);
    const std::size_t lf = first_.find('\n');
    const std::string_view start(first_.data(), std::min(first_.size(), refusedPrefix.size()));
    // Compares only as much of "refused " as has arrived: "ref" still matches and is held back,
    // while "rec" does not and starts the stream.
    if (refusedPrefix.substr(0, start.size()) == start) {
        if (lf != std::string::npos)
            throw SpectateRefused(text::escapeBytes(std::string_view(first_).substr(0, lf), 200));
        // A line that still matches but has no newline is held until it passes 256 bytes; after
        // that it goes to the reader as record data.
        if (first_.size() <= maxRefusalLine) return;
    }
    streaming_ = true;
    reader.feed(std::exchange(first_, {}));
}

void RecordStart::closed(record::RecordReader& reader) {
    // Held bytes go to the reader first, so finish() judges them too.
    if (!streaming_ && !first_.empty()) {
        streaming_ = true;
        reader.feed(std::exchange(first_, {}));
    }
    reader.finish();  // a torn line or a cut header says so
    throw SpectateError("the relay closed the connection before the end line");
}

WatchStream::WatchStream(ListLimits list, record::RecordLimits record)
    : list_(list), reader_(record) {}

void WatchStream::feed(std::string_view bytes) {
    // Drops the bytes the list used; what is left of the chunk starts the answer.
    if (!list_.done()) bytes.remove_prefix(list_.feed(bytes));
    if (!bytes.empty()) start_.feed(bytes, reader_);
}

void WatchStream::closed() {
    // A close after the end line is the normal finish.
    if (reader_.finished()) return;
    if (!list_.done()) list_.finish();
    start_.closed(reader_);
}

}  // namespace brallo::spectate
