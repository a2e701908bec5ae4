/*
 * Turns record bytes into a RecordFile by running them through RecordReader. The first RecordError
 * becomes the problem text instead of an exception, provided the header was read. readRecordPath
 * reads the file in 64 KiB pieces and counts the bytes against the limit before each piece is fed.
 */
#include "brallo/playback/record_file.h"

#include <fstream>
#include <vector>
#include <stdexcept>

#include "brallo/record/record_reader.h"

namespace brallo::playback {

namespace {

// The record as far as `reader` got; `fault` is the error that stopped it, if any.
RecordFile take(record::RecordReader& reader, const record::RecordError* fault) {
    RecordFile file;
    // The tick count in the message is the number of whole ticks the reader kept, so it names the
    // last tick that can be shown.
    if (fault) {
        // Without the header there is nothing to show; otherwise the lines before the fault are
        // what the reader kept.
        if (!reader.headerRead()) throw *fault;
        file.record = std::move(reader.recording());
        file.problem = "the record breaks off after tick " +
                       std::to_string(file.record.ticks.size()) + ": " + fault->what();
        return file;
    }
    file.record = std::move(reader.recording());
    // A record with no fault but no end line still gets a problem, so it can be shown as cut
    // short.
    if (!file.record.finished) {
        file.problem = "the record ends at tick " + std::to_string(file.record.ticks.size()) +
                       " without its end line: it was cut short (the relay stopped during the "
                       "match, or could not write more of it, as on a full disk)";
    }
    return file;
}

}  // namespace

RecordFile readRecordFile(std::string_view bytes) {
    record::RecordReader reader;
    try {
        reader.feed(bytes);
        reader.finish();
    } catch (const record::RecordError& e) {
        return take(reader, &e);
    }
    return take(reader, nullptr);
}

RecordFile readRecordPath(const std::string& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the record \"" + path + "\"");
    record::RecordReader reader;
    std::vector<char> piece(64 << 10);
    std::uint64_t total = 0;
    try {
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            if (n == 0) break;
            total += n;
            // The limit is checked before feeding, so the piece that crosses it never reaches the
            // reader. This std::runtime_error is not a RecordError, so it leaves the function
            // instead of becoming a problem.
            if (total > limit)
                throw std::runtime_error("The record \"" + path + "\" is larger than " +
                                         std::to_string(limit) +
                                         " bytes, more than any match writes: not read");
            reader.feed(std::string_view(piece.data(), n));
        }
        if (in.bad()) throw std::runtime_error("Cannot read the record \"" + path + "\"");
        reader.finish();
    } catch (const record::RecordError& e) {
        return take(reader, &e);
    }
    return take(reader, nullptr);
}

}  // namespace brallo::playback
