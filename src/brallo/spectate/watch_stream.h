// What a spectator connection receives, read without a socket: the match list, then after
// "watch N" either the relay's one "refused" line or the match's record stream. The spectator
// connection (the viewer's live view) and the browser page's WebAssembly module feed it the
// bytes as they arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/spectate/match_list.h"
#include "brallo/record/record_reader.h"

namespace brallo::spectate {

/// The start of the answer to "watch N": held back until it is clear whether it is a
/// "refused REASON" line or the record, then the record's bytes go to the reader.
class RecordStart {
  public:
    /// Throws SpectateRefused on a refusal line, record::RecordError for a malformed record.
    void feed(std::string_view bytes, record::RecordReader& reader);
    /// The connection ended before the end line: throws record::RecordError for a torn line
    /// or header, else SpectateError.
    [[noreturn]] void closed(record::RecordReader& reader);

  private:
    std::string first_;       ///< the stream's start, until it is known not to be "refused"
    bool streaming_ = false;  ///< first_ was passed on: everything goes to the reader
};

/// The whole conversation after connecting, for a spectator that sent "watch N" at once
/// (as the page does): the list first, then the answer.
class WatchStream {
  public:
    explicit WatchStream(ListLimits list = {}, record::RecordLimits record = {});

    /// Throws SpectateError (a bad list, SpectateRefused), record::RecordError (a bad record).
    void feed(std::string_view bytes);
    /// The connection ended; throws unless the record's end line was read.
    void closed();

    bool listDone() const { return list_.done(); }
    const std::vector<MatchInfo>& matches() const { return list_.matches(); }
    record::RecordReader& reader() { return reader_; }
    const record::RecordReader& reader() const { return reader_; }

  private:
    MatchListReader list_;
    RecordStart start_;
    record::RecordReader reader_;
};

}  // namespace brallo::spectate
