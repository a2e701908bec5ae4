// Writing match records; reading a whole one goes through the line-by-line reader.
#include "record.h"

#include <cstdint>
#include <cstdio>

#include "record_reader.h"

namespace brallo::relay {

namespace {

constexpr std::string_view magicPrefix = "brallo-record ";
constexpr char hexDigits[] = "0123456789ABCDEF";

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
        // Only bytes 0x21 to 0x7E other than '%' pass through, so a token never holds a space and
        // cannot split the tick line: " " becomes "%20".
        if (byte > 0x20 && byte < 0x7F && c != '%') {
            token.push_back(c);
        } else {
            token.push_back('%');
            // The high nibble comes first, then the low one: the byte 0xC3 becomes "%C3".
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
        // A '%' needs two characters after it. With fewer left, high is -1, which forces low to -1
        // and throws. Only uppercase hex is accepted, so "%c3" throws too.
        int high = i + 2 < token.size() ? hexValue(token[i + 1]) : -1;
        int low = high >= 0 ? hexValue(token[i + 2]) : -1;
        if (low < 0) throw RecordError("bad escape in command \"" + std::string(token) + "\"");
        // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
        command.push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's ++i, this moves past the '%' and both digits.
        i += 2;
    }
    return command;
}

void RecordWriter::header(std::int32_t players, std::uint32_t seed, std::string_view config) {
    // The config's length goes before its bytes, which are written raw, so the config may hold
    // newlines.
    out_ << magicPrefix << recordVersion << '\n'
         << "players " << players << '\n'
         << "seed " << seed << '\n'
         << "config " << config.size() << '\n';
    out_.write(config.data(), static_cast<std::streamsize>(config.size()));
    out_ << '\n' << std::flush;
}

void RecordWriter::tick(const std::vector<std::optional<std::string>>& commands) {
    // Ticks are numbered from 1. The digest, result and end lines carry the number of the last
    // tick line written.
    ++ticks_;
    out_ << "tick " << ticks_;
    for (const auto& command : commands) out_ << ' ' << (command ? encodeCommand(*command) : "-");
    out_ << '\n' << std::flush;
}

void RecordWriter::digest(std::uint64_t value) {
    char hex[17];
    // The digest is written as 16 zero-padded lowercase hex digits: 255 becomes 00000000000000ff.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    out_ << "digest " << ticks_ << ' ' << hex << '\n' << std::flush;
}

void RecordWriter::result(std::int32_t winner, const std::vector<std::int32_t>& points) {
    out_ << "result " << ticks_ << " winner " << winner << " points";
    for (std::int32_t p : points) out_ << ' ' << p;
    out_ << '\n' << std::flush;
}

void RecordWriter::end() {
    out_ << "end " << ticks_ << '\n' << std::flush;
}

Recording readRecording(std::istream& in) {
    RecordReader reader;
    char chunk[1 << 16];
    // The last partial chunk fails read() but gcount() still counts its bytes, so they are fed as
    // well. The loop stops once a read yields nothing.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        reader.feed(std::string_view(chunk, static_cast<std::size_t>(in.gcount())));
    // Reaching end of input is the expected way out of the loop; bad() means an I/O error. The
    // error names the line after the last one the reader counted.
    if (in.bad())
        throw RecordError("record line " + std::to_string(reader.lines() + 1) + ": read error");
    reader.finish();
    return std::move(reader.recording());
}

}  // namespace brallo::relay
