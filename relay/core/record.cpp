// Writing and strict reading of match records. Text quoted from a record in an error is shown
// with terminalText: a record may come from anywhere.
#include "record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "brallo/content/terminal_text.h"

namespace brallo::relay {

namespace {

constexpr std::string_view magicPrefix = "brallo-record ";
constexpr std::string_view droppedToken = "-";
constexpr std::size_t maxConfigBytes = 1 << 20;
constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class LineReader {
  public:
    explicit LineReader(std::istream& in) : in_(in) {}

    std::int64_t number() const { return number_; }

    [[noreturn]] void fail(const std::string& what) const {
        throw RecordError("record line " + std::to_string(number_) + ": " + what);
    }

    /// From now on a torn last line ends the input instead of failing; torn() then says so.
    void tolerateTornEnd() { tolerateTorn_ = true; }
    bool torn() const { return torn_; }

    /// The next line without its "\n"; nullopt at the end of the input.
    std::optional<std::string> next() {
        std::string line;
        if (!std::getline(in_, line)) {
            if (in_.bad()) fail("read error");
            return std::nullopt;
        }
        ++number_;
        if (in_.eof()) {
            if (!tolerateTorn_) fail("torn line (no line end)");
            torn_ = true;
            return std::nullopt;
        }
        return line;
    }

    std::string expect(std::string_view what) {
        auto line = next();
        if (!line) {
            ++number_;
            fail("missing " + std::string(what));
        }
        return *line;
    }

    void readBytes(std::string& out, std::size_t count) {
        out.resize(count);
        in_.read(out.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in_.gcount()) != count) fail("configuration text cut short");
        number_ += static_cast<std::int64_t>(std::count(out.begin(), out.end(), '\n'));
        if (in_.get() != '\n') fail("no line end after the configuration text");
        ++number_;
    }

  private:
    std::istream& in_;
    std::int64_t number_ = 0;
    bool tolerateTorn_ = false;
    bool torn_ = false;
};

// "key value" with value plain decimal digits within [0, high].
template <typename T>
T keyedNumber(LineReader& reader, const std::string& line, std::string_view key, T high) {
    std::string prefix = std::string(key) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        reader.fail("expected \"" + std::string(key) + " <number>\"");
    std::string_view text = std::string_view(line).substr(prefix.size());
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos || ec != std::errc{} ||
        end != text.data() + text.size() || value > high)
        reader.fail("bad number \"" + terminalText(text) + "\" after " + std::string(key));
    return value;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        std::size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space - start));
        if (space == line.npos) break;
        start = space + 1;
    }
    return words;
}

// A decimal number within [low, high], plain digits (and a leading "-" when low < 0).
std::int64_t wordNumber(LineReader& reader, std::string_view word, std::int64_t low,
                        std::int64_t high, std::string_view what) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    bool plain = !word.empty() && word.find_first_not_of("-0123456789") == word.npos &&
                 (word[0] != '-' || low < 0) && word != "-" && word.find('-', 1) == word.npos;
    if (!plain || ec != std::errc{} || end != word.data() + word.size() || value < low ||
        value > high)
        reader.fail("bad " + std::string(what) + " \"" + std::string(word) + "\"");
    return value;
}

// Digest and result lines follow the tick line they belong to.
void expectCurrentTick(LineReader& reader, std::string_view word, const Recording& recording) {
    std::string current = std::to_string(recording.ticks.size());
    if (recording.ticks.empty() || word != current)
        reader.fail("expected the number of the last tick line, " + current);
}

void readDigest(LineReader& reader, const std::vector<std::string_view>& words,
                Recording& recording) {
    if (words.size() != 3) reader.fail("expected \"digest <tick> <16 hex digits>\"");
    expectCurrentTick(reader, words[1], recording);
    if (!recording.digests.empty() &&
        recording.digests.back().tick == static_cast<std::int64_t>(recording.ticks.size()))
        reader.fail("a second digest for one tick");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), value, 16);
    if (words[2].size() != 16 || words[2].find_first_not_of("0123456789abcdef") != words[2].npos ||
        ec != std::errc{} || end != words[2].data() + words[2].size())
        reader.fail("bad digest \"" + std::string(words[2]) + "\"");
    recording.digests.push_back({static_cast<std::int64_t>(recording.ticks.size()), value});
}

void readResult(LineReader& reader, const std::vector<std::string_view>& words,
                Recording& recording) {
    auto players = static_cast<std::size_t>(recording.players);
    if (words.size() != 5 + players || words[2] != "winner" || words[4] != "points")
        reader.fail("expected \"result <tick> winner <player> points\" and " +
                    std::to_string(players) + " points");
    if (recording.result) reader.fail("a second result");
    expectCurrentTick(reader, words[1], recording);
    RecordedResult result;
    result.tick = static_cast<std::int64_t>(recording.ticks.size());
    result.winner =
        static_cast<std::int32_t>(wordNumber(reader, words[3], 0, recording.players - 1, "winner"));
    for (std::size_t p = 0; p < players; ++p)
        result.points.push_back(static_cast<std::int32_t>(
            wordNumber(reader, words[5 + p], INT32_MIN, INT32_MAX, "points")));
    recording.result = std::move(result);
}

}  // namespace

std::string encodeCommand(std::string_view command) {
    std::string token;
    for (char c : command) {
        auto byte = static_cast<unsigned char>(c);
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
        int high = i + 2 < token.size() ? hexValue(token[i + 1]) : -1;
        int low = high >= 0 ? hexValue(token[i + 2]) : -1;
        if (low < 0) throw RecordError("bad escape in command \"" + terminalText(token) + "\"");
        command.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return command;
}

bool RecordWriter::write(const std::string& text) {
    if (failed_) return false;
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    if (!out_) {
        error_ = errno != 0 ? errno : EIO;
        failed_ = true;
        return false;
    }
    wholeBytes_ += text.size();
    return true;
}

bool RecordWriter::header(std::int32_t players, std::uint32_t seed, std::string_view config) {
    std::string text = std::string(magicPrefix) + std::to_string(recordVersion) + "\nplayers " + std::to_string(players) + "\nseed " +
                       std::to_string(seed) + "\nconfig " + std::to_string(config.size()) + "\n";
    text.append(config);
    text += '\n';
    return write(text);
}

bool RecordWriter::tick(const std::vector<std::optional<std::string>>& commands) {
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

bool RecordWriter::digest(std::uint64_t value) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return write("digest " + std::to_string(ticks_) + ' ' + hex + '\n');
}

bool RecordWriter::result(std::int32_t winner, const std::vector<std::int32_t>& points) {
    std::string line = "result " + std::to_string(ticks_) + " winner " + std::to_string(winner) +
                       " points";
    for (std::int32_t p : points) line += ' ' + std::to_string(p);
    line += '\n';
    return write(line);
}

bool RecordWriter::end() {
    return write("end " + std::to_string(ticks_) + "\n");
}

namespace {

Recording read(std::istream& in, bool upToCut) {
    LineReader reader(in);
    Recording recording;
    std::string first = reader.expect("the first line");
    if (first == std::string(magicPrefix) + "1") {
        recording.version = 1;
    } else if (first == std::string(magicPrefix) + std::to_string(recordVersion)) {
        recording.version = recordVersion;
    } else {
        reader.fail("not a brallo record (expected \"" + std::string(magicPrefix) + "1\" or \"" +
                    std::string(magicPrefix) + std::to_string(recordVersion) + "\")");
    }
    recording.players =
        keyedNumber<std::int32_t>(reader, reader.expect("players"), "players", 1 << 20);
    if (recording.players < 1) reader.fail("a match has at least one player");
    recording.seed = keyedNumber<std::uint32_t>(reader, reader.expect("seed"), "seed", 4294967295u);
    auto configBytes =
        keyedNumber<std::size_t>(reader, reader.expect("config"), "config", maxConfigBytes);
    reader.readBytes(recording.config, configBytes);
    if (upToCut) reader.tolerateTornEnd();

    std::vector<bool> gone(static_cast<std::size_t>(recording.players), false);
    while (auto line = reader.next()) {
        if (recording.finished) reader.fail("text after the end line");
        auto words = splitSpaces(*line);
        if (words[0] == "end") {
            auto count = keyedNumber<std::size_t>(reader, *line, "end", SIZE_MAX);
            if (count != recording.ticks.size())
                reader.fail("end line counts " + std::to_string(count) + " ticks, found " +
                            std::to_string(recording.ticks.size()));
            recording.finished = true;
            continue;
        }
        if (recording.version >= 2 && words[0] == "digest") {
            readDigest(reader, words, recording);
            continue;
        }
        if (recording.version >= 2 && words[0] == "result") {
            readResult(reader, words, recording);
            continue;
        }
        if (words[0] != "tick")
            reader.fail(recording.version >= 2
                            ? "expected \"tick\", \"digest\", \"result\" or \"end\""
                            : "expected \"tick\" or \"end\"");
        std::string expected = std::to_string(recording.ticks.size() + 1);
        if (words.size() < 2 || words[1] != expected)
            reader.fail("expected tick number " + expected);
        if (words.size() != 2 + gone.size())
            reader.fail("expected " + std::to_string(gone.size()) + " commands");
        std::vector<std::string> commands;
        for (std::size_t p = 0; p < gone.size(); ++p) {
            std::string_view token = words[2 + p];
            if (token == droppedToken) {
                gone[p] = true;
                commands.emplace_back();
                continue;
            }
            if (gone[p]) reader.fail("command of player " + std::to_string(p) + " after its drop");
            std::string command;
            try {
                command = decodeCommand(token);
            } catch (const RecordError& e) {
                reader.fail(e.what());
            }
            if (command.size() != 3)
                reader.fail("command \"" + terminalText(token) + "\" is not three bytes");
            commands.push_back(std::move(command));
        }
        recording.ticks.push_back(std::move(commands));
    }
    if (reader.torn() && recording.finished) reader.fail("text after the end line");
    if (reader.torn()) {
        recording.cutShort = "the file ends inside its line " + std::to_string(reader.number()) +
                             ", which is left out";
    } else if (upToCut && !recording.finished) {
        recording.cutShort = "it has no end line";
    }
    return recording;
}

}  // namespace

Recording readRecording(std::istream& in) {
    return read(in, false);
}

Recording readRecordingUpToCut(std::istream& in) {
    return read(in, true);
}

}  // namespace brallo::relay
