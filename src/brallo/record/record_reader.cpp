// The strict record reader, line by line as bytes arrive.
#include "brallo/record/record_reader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "brallo/text/escape.h"
#include "brallo/text/people_text.h"
#include "brallo/text/words.h"

namespace brallo::record {

namespace {

// The first line must be this prefix followed by one of the accepted version numbers, with nothing
// else on the line.
constexpr std::string_view magicPrefix = "brallo-record ";
// A player's token in a tick line that marks it dropped; once read, every later tick line must
// give that player this token again.
constexpr std::string_view droppedToken = "-";

// Error messages show offending input through text::terminalText, inside double quotes.
std::string quoted(std::string_view text) {
    return "\"" + text::terminalText(text) + "\"";
}

// Plain decimal digits within [0, high]; nullopt otherwise.
template <typename T>
std::optional<T> plainNumber(std::string_view text, T high) {
    // Digits only, so a sign, a space or an empty text is refused, while leading zeros pass and
    // "007" gives 7. from_chars reports overflow of T, and the range check runs after it, so with
    // high 10 the text "11" is refused.
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos || ec != std::errc{} ||
        end != text.data() + text.size() || value > high)
        return std::nullopt;
    return value;
}

// A decimal number within [low, high], plain digits (and a leading "-" when low < 0).
std::optional<std::int64_t> signedNumber(std::string_view word, std::int64_t low,
                                         std::int64_t high) {
    // A '-' may only be the first byte, only when low is negative, and never stand alone: with low
    // -5, "-3" gives -3 and "-0" gives 0, while "3-", "--3" and "-" are refused.
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    bool plain = !word.empty() && word.find_first_not_of("-0123456789") == word.npos &&
                 (word[0] != '-' || low < 0) && word != "-" && word.find('-', 1) == word.npos;
    if (!plain || ec != std::errc{} || end != word.data() + word.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// Indexed by the Stage value, so the names follow the order magic, players, seed, config; finish
// only calls it for those four stages.
const char* missingWhat(int stage) {
    static const char* const names[] = {"the first line", "players", "seed", "config"};
    return names[stage];
}

}  // namespace

RecordReader::RecordReader(RecordLimits limits) : limits_(limits) {}

// Storing the message in error_ before throwing makes feed, finish and finishUpToCut rethrow the
// same error on every later call.
void RecordReader::fail(std::int64_t line, const std::string& what) {
    error_ = "record line " + std::to_string(line) + ": " + what;
    throw RecordError(*error_);
}

// Before the players line gone_ is empty, so only the fixed head applies (plus the chat allowance
// once the version is recordVersionPeople or later). With 4 players and an earlier version the
// limit is 64 + 48 = 112 bytes.
std::size_t RecordReader::maxLine() const {
    // The longest line a record of these players can hold: a tick line of escaped commands
    // (up to 10 bytes a player) or a result line of points (up to 12), after a short head; from
    // version 4 on a chat line of up to 120 bytes after its head.
    return 64 + 12 * gone_.size() +
           (recording_.version >= recordVersionPeople ? 40 + text::maxChatBytes : 0);
}

// Leaves recording_.ticks empty while ticks_ keeps its count, so tick numbering and the end line
// check still cover the ticks taken out.
std::vector<std::vector<std::string>> RecordReader::takeTicks() {
    return std::exchange(recording_.ticks, {});
}

void RecordReader::feed(std::string_view bytes) {
    // A reader that has failed refuses all further input with the stored error.
    if (error_) throw RecordError(*error_);
    pending_.append(bytes);
    // Offset of the first unread byte of pending_; consumed bytes are erased once after the loop
    // rather than line by line.
    std::size_t start = 0;
    while (true) {
        if (stage_ == Stage::configText) {
            // The text is taken only once the byte after it has arrived too, since that byte must
            // be its LF: with configBytes_ 10 it waits for 11 bytes.
            if (pending_.size() - start <= configBytes_) break;
            const std::string_view text(pending_.data() + start, configBytes_);
            // LFs inside the configuration count as record lines, so a fault names the line where
            // the missing line end falls and later line numbers stay in step with the file.
            const auto newlines =
                static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
            if (pending_[start + configBytes_] != '\n')
                fail(line_ + newlines, "no line end after the configuration text");
            recording_.config.assign(text);
            // One more line for the LF that closes the text.
            line_ += newlines + 1;
            start += configBytes_ + 1;
            stage_ = Stage::body;
            continue;
        }
        // The search resumes past scanned_, so a long line arriving in small pieces is not
        // rescanned from its start on each call.
        const std::size_t lf = pending_.find('\n', std::max(start, scanned_));
        const std::size_t length = (lf == pending_.npos ? pending_.size() : lf) - start;
        // The length is checked before the LF arrives, so an endless line is refused as soon as it
        // outgrows maxLine instead of being buffered.
        if (length > maxLine())
            fail(line_ + 1, "a line longer than " + std::to_string(maxLine()) + " bytes");
        if (lf == pending_.npos) {
            scanned_ = pending_.size();
            break;
        }
        // line_ is raised first so that faults inside readLine name this line.
        ++line_;
        readLine(std::string_view(pending_.data() + start, length));
        start = lf + 1;
    }
    pending_.erase(0, start);
    // scanned_ is rebased on the shortened buffer: with 100 bytes pending and one LF at offset 39,
    // start is 40 and scanned_ becomes 60, the whole leftover.
    scanned_ = scanned_ > start ? scanned_ - start : 0;
}

void RecordReader::finish() {
    if (error_) throw RecordError(*error_);
    // In this stage pending_ holds only configuration text, so fewer than configBytes_ bytes means
    // the text was cut; otherwise exactly configBytes_ bytes arrived with no byte after them.
    if (stage_ == Stage::configText) {
        if (pending_.size() < configBytes_) fail(line_, "configuration text cut short");
        fail(line_ + static_cast<std::int64_t>(std::count(pending_.begin(), pending_.end(), '\n')),
             "no line end after the configuration text");
    }
    // Bytes left over after the header can only be a line whose LF never came.
    if (!pending_.empty()) fail(line_ + 1, "torn line (no line end)");
    // The header ended early; the stage names the first header item that never arrived.
    if (stage_ != Stage::body)
        fail(line_ + 1, std::string("missing ") + missingWhat(static_cast<int>(stage_)));
}

std::optional<std::string> RecordReader::finishUpToCut() {
    if (error_) throw RecordError(*error_);
    // A torn body line is reported and left in pending_ instead of refused, unless the end line
    // was already read, where any further text is a fault just as readLine treats it.
    if (stage_ == Stage::body && !pending_.empty()) {
        if (recording_.finished) fail(line_ + 1, "text after the end line");
        return "the file ends inside its line " + std::to_string(line_ + 1) + ", which is left out";
    }
    // From here pending_ is empty or the header is unfinished, so finish either passes or throws
    // its usual fault.
    finish();
    if (!recording_.finished) return std::string("it has no end line");
    return std::nullopt;
}

void RecordReader::readLine(std::string_view line) {
    // Checks a line "key N": the key, exactly one space, then plainNumber up to high, returned in
    // high's type; "seed  7" fails because the number text starts with a space.
    auto keyed = [&](std::string_view key, auto high) {
        const std::string prefix = std::string(key) + " ";
        if (line.substr(0, prefix.size()) != prefix)
            fail(line_, "expected \"" + std::string(key) + " <number>\"");
        const std::string_view text = line.substr(prefix.size());
        auto value = plainNumber(text, high);
        if (!value) fail(line_, "bad number " + quoted(text) + " after " + std::string(key));
        return *value;
    };
    switch (stage_) {
        case Stage::magic:
            // The whole line must equal the prefix plus one accepted version written out exactly;
            // any other version text, one with a leading zero included, is refused.
            if (line == std::string(magicPrefix) + "1") {
                recording_.version = 1;
            } else if (line == std::string(magicPrefix) + std::to_string(recordVersion)) {
                recording_.version = recordVersion;
            } else if (line == std::string(magicPrefix) + std::to_string(recordVersionDesyncs)) {
                recording_.version = recordVersionDesyncs;
            } else if (line == std::string(magicPrefix) + std::to_string(recordVersionPeople)) {
                recording_.version = recordVersionPeople;
            } else {
                fail(line_, "not a brallo record (expected \"" + std::string(magicPrefix) +
                                "\" and a version from 1 to " +
                                std::to_string(recordVersionPeople) + ")");
            }
            stage_ = Stage::players;
            return;
        case Stage::players:
            // A zero count passes plainNumber but is refused next; the count sizes gone_ and
            // names, and gone_.size() then stands for the player count in tick lines and maxLine.
            recording_.players = keyed("players", limits_.maxPlayers);
            if (recording_.players < 1) fail(line_, "a match has at least one player");
            gone_.assign(static_cast<std::size_t>(recording_.players), false);
            recording_.names.assign(static_cast<std::size_t>(recording_.players), std::string());
            stage_ = Stage::seed;
            return;
        case Stage::seed:
            // The seed may take the whole uint32_t range.
            recording_.seed = keyed("seed", std::uint32_t{4294967295u});
            stage_ = Stage::config;
            return;
        case Stage::config:
            // The number is a byte count: feed then takes exactly that many raw bytes as
            // configuration text instead of reading lines.
            configBytes_ = keyed("config", limits_.maxConfigBytes);
            stage_ = Stage::configText;
            return;
        // feed consumes the configuration text itself, so only body lines reach the code below.
        case Stage::configText:
        case Stage::body:
            break;
    }

    // Once the end line is read, any further line is a fault.
    if (recording_.finished) fail(line_, "text after the end line");
    const auto words = text::splitSpaces(line);
    if (words[0] == "end") {
        // keyed re-checks the whole line, so the end line must read exactly "end N" with N equal
        // to the tick lines read: after three tick lines, "end 3".
        const auto count = keyed("end", std::int64_t{INT64_MAX});
        if (count != ticks_)
            fail(line_, "end line counts " + std::to_string(count) + " ticks, found " +
                            std::to_string(ticks_));
        recording_.finished = true;
    } else if (recording_.version >= 2 && words[0] == "digest") {
        readDigest(words);
    } else if (recording_.version >= 2 && words[0] == "result") {
        readResult(words);
    } else if (recording_.version >= recordVersionDesyncs && words[0] == "desync") {
        readDesync(words);
    } else if (recording_.version >= recordVersionPeople && words[0] == "name") {
        readName(line);
    } else if (recording_.version >= recordVersionPeople && words[0] == "chat") {
        readChat(line);
    } else if (words[0] == "tick") {
        readTick(words);
    } else {
        // The message lists only the line kinds this record's version allows.
        fail(line_, recording_.version >= recordVersionPeople
                        ? "expected \"tick\", \"digest\", \"result\", \"desync\", \"name\", "
                          "\"chat\" or \"end\""
                    : recording_.version >= recordVersionDesyncs
                        ? "expected \"tick\", \"digest\", \"result\", \"desync\" or \"end\""
                    : recording_.version >= 2
                        ? "expected \"tick\", \"digest\", \"result\" or \"end\""
                        : "expected \"tick\" or \"end\"");
    }
}

void RecordReader::readTick(const std::vector<std::string_view>& words) {
    // Tick numbers are compared as text, so after tick 4 only "5" passes and "05" is refused.
    const std::string expected = std::to_string(ticks_ + 1);
    if (words.size() < 2 || words[1] != expected) fail(line_, "expected tick number " + expected);
    // One token a player follows the word and the tick number.
    if (words.size() != 2 + gone_.size())
        fail(line_, "expected " + std::to_string(gone_.size()) + " commands");
    std::vector<std::string> commands;
    commands.reserve(gone_.size());
    std::vector<std::size_t> dropped;
    for (std::size_t p = 0; p < gone_.size(); ++p) {
        const std::string_view token = words[2 + p];
        if (token == droppedToken) {
            // A player already gone keeps sending "-" without being noted again; a new drop is
            // only collected here and applied after the loop.
            if (!gone_[p]) dropped.push_back(p);
            // Dropped players get an empty command in the tick entry.
            commands.emplace_back();
            continue;
        }
        // Any real command from a player whose drop was read on an earlier line is refused.
        if (gone_[p]) fail(line_, "command of player " + std::to_string(p) + " after its drop");
        std::string command;
        try {
            // A decode error is rethrown through fail so that it carries the line number and
            // becomes the reader's stored error.
            command = decodeCommand(token);
        } catch (const RecordError&) {
            fail(line_, "bad escape in command " + quoted(token));
        }
        // Each command must be three bytes once its escapes are decoded.
        if (command.size() != 3) fail(line_, "command " + quoted(token) + " is not three bytes");
        commands.push_back(std::move(command));
    }
    // Only a whole line changes what was read.
    for (std::size_t p : dropped) gone_[p] = true;
    recording_.ticks.push_back(std::move(commands));
    ++ticks_;
}

// Digest and result lines follow the tick line they belong to.
void RecordReader::expectNewestTick(std::string_view word) {
    // The word must be the current tick count written out exactly, and at least one tick line must
    // exist: after tick 5, "5" passes while "4" and "05" fail.
    const std::string current = std::to_string(ticks_);
    if (ticks_ == 0 || word != current)
        fail(line_, "expected the number of the last tick line, " + current);
}

void RecordReader::readDigest(const std::vector<std::string_view>& words) {
    if (words.size() != 3) fail(line_, "expected \"digest <tick> <16 hex digits>\"");
    expectNewestTick(words[1]);
    // Digests are appended with ticks_ and ticks_ only grows, so comparing with the last one is
    // enough to refuse two for the same tick.
    if (!recording_.digests.empty() && recording_.digests.back().tick == ticks_)
        fail(line_, "a second digest for one tick");
    const std::string_view hex = words[2];
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Exactly 16 lowercase hex digits, so the value always fits 64 bits; uppercase digits are
    // refused.
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdef") != hex.npos ||
        ec != std::errc{} || end != hex.data() + hex.size())
        fail(line_, "bad digest " + quoted(hex));
    recording_.digests.push_back({ticks_, value});
}

void RecordReader::readResult(const std::vector<std::string_view>& words) {
    const auto players = static_cast<std::size_t>(recording_.players);
    // The layout fixes word positions: result, tick, winner, number, points, then one value a
    // player, 5 + players words in all; with 3 players, 8 words.
    if (words.size() != 5 + players || words[2] != "winner" || words[4] != "points")
        fail(line_, "expected \"result <tick> winner <player> points\" and " +
                        std::to_string(players) + " points");
    // Only one result line is allowed in a record.
    if (recording_.result) fail(line_, "a second result");
    expectNewestTick(words[1]);
    RecordedResult result;
    result.tick = ticks_;
    // The winner is a player index from 0 to players - 1, so a minus sign is refused.
    const auto winner = signedNumber(words[3], 0, recording_.players - 1);
    if (!winner) fail(line_, "bad winner " + quoted(words[3]));
    result.winner = static_cast<std::int32_t>(*winner);
    for (std::size_t p = 0; p < players; ++p) {
        // Points may be negative and span the full int32_t range.
        const auto points = signedNumber(words[5 + p], INT32_MIN, INT32_MAX);
        if (!points) fail(line_, "bad points " + quoted(words[5 + p]));
        result.points.push_back(static_cast<std::int32_t>(*points));
    }
    recording_.result = std::move(result);
}

// "desync T P": a tick already read (reports come after the tick is confirmed) and a player.
void RecordReader::readDesync(const std::vector<std::string_view>& words) {
    if (words.size() != 3) fail(line_, "expected \"desync <tick> <player>\"");
    // Unlike digests, a desync may name any tick already read, from 1 to the current count; before
    // the first tick line every desync is refused.
    const auto tick = signedNumber(words[1], 1, ticks_);
    if (!tick)
        fail(line_, "bad desync tick " + quoted(words[1]) +
                        " (ticks so far: " + std::to_string(ticks_) + ")");
    const auto player = signedNumber(words[2], 0, recording_.players - 1);
    if (!player) fail(line_, "bad desync player " + quoted(words[2]));
    recording_.desyncs.push_back({*tick, static_cast<std::int32_t>(*player)});
}

// "name P NAME": before the first tick line, once a player; the name is the rest of the line.
void RecordReader::readName(std::string_view line) {
    // A line shorter than five bytes cannot hold a player after "name"; substr(5) then skips those
    // five bytes.
    if (line.size() < 5) fail(line_, "expected \"name <player> <name>\"");
    const std::string_view rest = line.substr(5);
    // The player number runs to the first space; everything after it, spaces included, is the
    // name.
    const std::size_t space = rest.find(' ');
    if (space == rest.npos) fail(line_, "expected \"name <player> <name>\"");
    const auto player = signedNumber(rest.substr(0, space), 0, recording_.players - 1);
    if (!player) fail(line_, "bad name player " + quoted(rest.substr(0, space)));
    // Names are only taken before the first tick line.
    if (ticks_ > 0) fail(line_, "a name line after the first tick line");
    std::string& name = recording_.names[static_cast<std::size_t>(*player)];
    // An empty entry means no name yet, so each player can be named once.
    if (!name.empty()) fail(line_, "a second name for player " + std::to_string(*player));
    const std::string_view text = rest.substr(space + 1);
    // text::nameProblem decides which names are allowed and why one is not.
    if (auto problem = text::nameProblem(text))
        fail(line_, "bad name " + quoted(text) + ": " + *problem);
    name = text;
}

// "chat T P TEXT": T the tick lines written before it, a player not yet dropped, the text the
// rest of the line.
void RecordReader::readChat(std::string_view line) {
    if (line.size() < 5) fail(line_, "expected \"chat <tick> <player> <text>\"");
    std::string_view rest = line.substr(5);
    std::size_t space = rest.find(' ');
    if (space == rest.npos) fail(line_, "expected \"chat <tick> <player> <text>\"");
    // The tick must equal the tick lines read so far, so 0 is allowed before the first tick line,
    // and after 7 tick lines only "7" passes.
    const auto tick = signedNumber(rest.substr(0, space), 0, INT64_MAX);
    if (!tick || *tick != ticks_)
        fail(line_, "bad chat tick " + quoted(rest.substr(0, space)) +
                        " (ticks so far: " + std::to_string(ticks_) + ")");
    rest = rest.substr(space + 1);
    space = rest.find(' ');
    if (space == rest.npos) fail(line_, "expected \"chat <tick> <player> <text>\"");
    const auto player = signedNumber(rest.substr(0, space), 0, recording_.players - 1);
    if (!player) fail(line_, "bad chat player " + quoted(rest.substr(0, space)));
    // A player whose "-" appeared in any tick line read so far can no longer chat.
    if (gone_[static_cast<std::size_t>(*player)])
        fail(line_, "chat of player " + std::to_string(*player) + " after its drop");
    // The chat text is everything after the player number, spaces included, and text::chatProblem
    // decides whether it is allowed.
    const std::string_view text = rest.substr(space + 1);
    if (auto problem = text::chatProblem(text))
        fail(line_, "bad chat line " + quoted(text) + ": " + *problem);
    recording_.chat.push_back({*tick, static_cast<std::int32_t>(*player), std::string(text)});
}

}  // namespace brallo::record
