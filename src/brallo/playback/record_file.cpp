#include "brallo/playback/record_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "brallo/record/record_reader.h"

namespace brallo::playback {

RecordFile readRecordFile(std::string_view bytes) {
    RecordFile file;
    record::RecordReader reader;
    try {
        reader.feed(bytes);
        reader.finish();
    } catch (const record::RecordError& e) {
        // Without the header there is nothing to show; otherwise the lines before the fault are
        // what the reader kept.
        if (!reader.headerRead()) throw;
        file.record = std::move(reader.recording());
        file.problem = "the record breaks off after tick " +
                       std::to_string(file.record.ticks.size()) + ": " + e.what();
        return file;
    }
    file.record = std::move(reader.recording());
    if (!file.record.finished) {
        file.problem = "the record ends at tick " + std::to_string(file.record.ticks.size()) +
                       " without its end line: it was cut short (the relay stopped during the "
                       "match, or could not write more of it, as on a full disk)";
    }
    return file;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the record \"" + path + "\"");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Cannot read the record \"" + path + "\"");
    return std::move(bytes).str();
}

}  // namespace brallo::playback
