#include "brallo/playback/record_file.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brallo::playback {

namespace {

relay::Recording readAll(std::string_view bytes) {
    std::istringstream in{std::string(bytes)};
    return relay::readRecording(in);
}

// The reader names the faulty line as "record line N: ..."; 0 when the message has no number.
std::size_t faultyLine(const std::string& message) {
    constexpr std::string_view prefix = "record line ";
    if (message.compare(0, prefix.size(), prefix) != 0) return 0;
    std::size_t line = 0;
    const char* begin = message.data() + prefix.size();
    auto [end, ec] = std::from_chars(begin, message.data() + message.size(), line);
    return ec == std::errc{} && end != begin ? line : 0;
}

// The first `lines` lines of `bytes`, each with its line end.
std::string_view firstLines(std::string_view bytes, std::size_t lines) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t lf = bytes.find('\n', end);
        if (lf == bytes.npos) return bytes.substr(0, end);
        end = lf + 1;
    }
    return bytes.substr(0, end);
}

}  // namespace

RecordFile readRecordFile(std::string_view bytes) {
    RecordFile file;
    try {
        file.record = readAll(bytes);
    } catch (const relay::RecordError& e) {
        const std::string message = e.what();
        const std::size_t line = faultyLine(message);
        // Keep the lines before the fault; when the header itself is at fault this throws again
        // and there is nothing to show.
        if (line < 2) throw;
        try {
            file.record = readAll(firstLines(bytes, line - 1));
        } catch (const relay::RecordError&) {
            throw relay::RecordError(message);
        }
        file.problem = "the record breaks off after tick " +
                       std::to_string(file.record.ticks.size()) + ": " + message;
        return file;
    }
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
