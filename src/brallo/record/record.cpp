// Writing match records; reading a whole one goes through the line-by-line reader.
#include "brallo/record/record.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "brallo/record/record_reader.h"
#include "brallo/text/escape.h"

namespace brallo::record {

namespace {

constexpr std::string_view magicPrefix = "brallo-record ";
constexpr std::string_view droppedToken = "-";
constexpr char hexDigits[] = "0123456789ABCDEF";

// Only upper-case digits count, as in hexDigits, so "%4a" is refused as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encodeCommand(std::string_view command) {
    std::string token;
    for (char c : command) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes 0x21 to 0x7E other than '%' stay as they are. A space becomes "%20" and '%'
        // becomes "%25", so a token never contains the space that separates tokens on a tick line.
        if (byte > 0x20 && byte < 0x7F && c != '%') {
            token.push_back(c);
        } else {
            token.push_back('%');
            token.push_back(hexDigits[byte >> 4]);
            token.push_back(hexDigits[byte & 15]);
        }
    }
    return token;
}

std::string decodeCommand(std::string_view token) {
    std::string command;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            command.push_back(token[i]);
            continue;
        }
        // An escape needs two more characters, so "%4" at the end of a token gives high -1 and is
        // refused. low is looked up only when high is valid.
        int high = i + 2 < token.size() ? hexValue(token[i + 1]) : -1;
        int low = high >= 0 ? hexValue(token[i + 2]) : -1;
        if (low < 0)
            throw RecordError("bad escape in command \"" + text::terminalText(token) + "\"");
        command.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return command;
}

bool RecordWriter::write(const std::string& text) {
    if (failed_) return false;
    // errno is cleared first so that a value left from earlier calls is not reported. A stream
    // failure that leaves errno at 0 is reported as EIO.
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    if (!out_) {
        error_ = errno != 0 ? errno : EIO;
        failed_ = true;
        return false;
    }
    // Only successful writes are counted, so wholeBytes_ stops at the last line written whole.
    wholeBytes_ += text.size();
    return true;
}

bool RecordWriter::header(std::int32_t players, std::uint32_t seed, std::string_view config,
                          int version) {
    // The config is written raw after its byte count, so it may contain newlines. For example,
    // "a\nb" gives "config 3", then those three bytes, then a newline.
    std::string text = std::string(magicPrefix) + std::to_string(version) + "\nplayers " +
                       std::to_string(players) + "\nseed " + std::to_string(seed) + "\nconfig " +
                       std::to_string(config.size()) + "\n";
    text.append(config);
    text += '\n';
    return write(text);
}

bool RecordWriter::tick(const std::vector<std::optional<std::string>>& commands) {
    // Each tick line is numbered ticks_ + 1, and ticks_ grows only after the write succeeds. A
    // failed write therefore leaves ticks() at the last whole tick line.
    std::string line = "tick " + std::to_string(ticks_ + 1);
    for (const auto& command : commands) {
        line += ' ';
        line += command ? encodeCommand(*command) : std::string(droppedToken);
    }
    line += '\n';
    if (!write(line)) return false;
    ++ticks_;
    return true;
}

// The digest, result, chat and end lines carry ticks_, the number of the last tick line written.
bool RecordWriter::digest(std::uint64_t value) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return write("digest " + std::to_string(ticks_) + ' ' + hex + '\n');
}

bool RecordWriter::result(std::int32_t winner, const std::vector<std::int32_t>& points) {
    std::string line =
        "result " + std::to_string(ticks_) + " winner " + std::to_string(winner) + " points";
    for (std::int32_t p : points) line += ' ' + std::to_string(p);
    line += '\n';
    return write(line);
}

bool RecordWriter::desync(std::int64_t tick, std::int32_t player) {
    return write("desync " + std::to_string(tick) + ' ' + std::to_string(player) + '\n');
}

bool RecordWriter::name(std::int32_t player, std::string_view name) {
    return write("name " + std::to_string(player) + ' ' + std::string(name) + '\n');
}

bool RecordWriter::chat(std::int32_t player, std::string_view text) {
    return write("chat " + std::to_string(ticks_) + ' ' + std::to_string(player) + ' ' +
                 std::string(text) + '\n');
}

bool RecordWriter::end() {
    return write("end " + std::to_string(ticks_) + "\n");
}

namespace {

Recording read(std::istream& in, bool upToCut) {
    RecordReader reader;
    char chunk[1 << 16];
    // The last read gets fewer bytes than the chunk and sets failbit. gcount() still feeds that
    // tail before the loop stops.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        reader.feed(std::string_view(chunk, static_cast<std::size_t>(in.gcount())));
    if (in.bad())
        throw RecordError("record line " + std::to_string(reader.lines() + 1) + ": read error");
    if (!upToCut) {
        reader.finish();
        return std::move(reader.recording());
    }
    // The reader's account of where the record stops becomes cutShort of the returned recording.
    std::optional<std::string> cut = reader.finishUpToCut();
    Recording recording = std::move(reader.recording());
    recording.cutShort = std::move(cut);
    return recording;
}

}  // namespace

Recording readRecording(std::istream& in) {
    return read(in, false);
}

Recording readRecordingUpToCut(std::istream& in) {
    return read(in, true);
}

}  // namespace brallo::record
