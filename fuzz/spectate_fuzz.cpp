// Fuzz target for what a spectator reads from a relay: the match list reader, and the record
// reader fed as a stream. The input is a list and a record stream at once; the stream is read in
// one piece and again in pieces whose sizes the first byte chooses, and both reads must agree
// line for line (the same error, or the same ticks, digests, result and end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brallo/record/record_reader.h"
#include "brallo/spectate/match_list.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

struct Read {
    std::string error;
    brallo::record::Recording recording;
    std::int64_t ticks = 0;
};

Read readStream(std::string_view bytes, std::size_t piece, std::size_t grow) {
    brallo::record::RecordLimits limits;
    limits.maxConfigBytes = 4096;
    limits.maxPlayers = 64;
    brallo::record::RecordReader reader(limits);
    Read read;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece, piece += grow) {
            reader.feed(bytes.substr(at, piece));
            require(reader.settledTicks() <= reader.ticks());
        }
        reader.finish();
    } catch (const brallo::record::RecordError& e) {
        read.error = e.what();
    }
    read.recording = reader.recording();
    read.ticks = reader.ticks();
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 17 + 1;
    const std::size_t grow = data[0] / 17 % 3;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    brallo::spectate::ListLimits limits;
    limits.maxMatches = 16;
    limits.maxPlayers = 64;
    limits.maxBytes = 8192;
    brallo::spectate::MatchListReader list(limits);
    std::size_t taken = 0;
    try {
        taken = list.feed(bytes);
        require(taken <= bytes.size());
        require(list.done() || taken == bytes.size());
        list.finish();
        require(list.matches().size() <= limits.maxMatches);
        for (const auto& m : list.matches())
            require(!m.points || m.points->size() == static_cast<std::size_t>(m.players));
    } catch (const brallo::spectate::SpectateError&) {
    }

    // What follows a list is a record stream; without a list, the whole input is one.
    const std::string_view stream = list.done() ? bytes.substr(taken) : bytes;
    const Read whole = readStream(stream, stream.size() + 1, 0);
    const Read pieces = readStream(stream, piece, grow);
    require(whole.error == pieces.error);
    require(whole.ticks == pieces.ticks);
    require(whole.recording.ticks == pieces.recording.ticks);
    require(whole.recording.digests == pieces.recording.digests);
    require(whole.recording.result == pieces.recording.result);
    require(whole.recording.finished == pieces.recording.finished);
    require(whole.recording.config == pieces.recording.config);
    return 0;
}
