// The spectator port's match list, line by line as it arrives.
#include "brallo/spectate/match_list.h"

#include <algorithm>
#include <charconv>

#include "brallo/record/record.h"
#include "brallo/text/escape.h"
#include "brallo/text/people_text.h"
#include "brallo/text/words.h"

namespace brallo::spectate {

namespace {

// The relay's first line must be exactly this greeting.
constexpr std::string_view greeting = "brallo-spectate 1";
// Byte limit passed to text::escapeBytes when input is quoted in an error.
constexpr std::size_t quotedBytes = 40;

std::string quoted(std::string_view text) {
    return "\"" + text::escapeBytes(text, quotedBytes) + "\"";
}

// Plain decimal digits (after one "-" when low < 0) within [low, high].
std::optional<std::int64_t> number(std::string_view word, std::int64_t low, std::int64_t high) {
    // Only the digit check strips the one leading '-'; from_chars still reads the whole word, so
    // with low -5 the word "-12" parses to -12 and the range refuses it, while "-" and "--1" fail
    // the digit check.
    const std::string_view digits =
        !word.empty() && word[0] == '-' && low < 0 ? word.substr(1) : word;
    if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// A map's name as the relay checks it: a plain file name.
bool plainName(std::string_view name) {
    // One to 64 bytes of ASCII letters, digits, '_' or '-'.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

}  // namespace

// With 4 allowed players the limit is 200 + 244 = 444 bytes; it follows limits_.maxPlayers, not
// the players of any one match.
std::size_t MatchListReader::maxLine() const {
    // The longest match line: a short head, a point of up to 12 bytes a player and a name of
    // up to 48 (16 bytes, each escaped as %XX at worst).
    return 200 + 61 * static_cast<std::size_t>(limits_.maxPlayers);
}

void MatchListReader::fail(const std::string& what) const {
    throw SpectateError("match list line " + std::to_string(line_) + ": " + what);
}

// Consumes bytes only up to the end of the "matches" line and returns how many it took, so bytes
// after the list stay with the caller.
std::size_t MatchListReader::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (!done_ && taken < bytes.size()) {
        const std::size_t lf = bytes.find('\n', taken);
        const std::size_t end = lf == bytes.npos ? bytes.size() : lf;
        // pending_ collects the current line without its LF, across calls.
        pending_.append(bytes.substr(taken, end - taken));
        // bytes_ counts everything taken, LFs included, against limits_.maxBytes.
        bytes_ += (lf == bytes.npos ? bytes.size() : lf + 1) - taken;
        taken = lf == bytes.npos ? bytes.size() : lf + 1;
        // Both limits are checked before the line is complete, so an endless line or list fails as
        // soon as it passes the limit; line_ is raised first so the message names the line being
        // read.
        if (pending_.size() > maxLine()) {
            ++line_;
            fail("a line longer than " + std::to_string(maxLine()) + " bytes");
        }
        if (bytes_ > limits_.maxBytes) {
            ++line_;
            fail("a list longer than " + std::to_string(limits_.maxBytes) + " bytes");
        }
        if (lf == bytes.npos) break;
        ++line_;
        // The moved-from string is cleared so the next line starts empty.
        const std::string line = std::move(pending_);
        pending_.clear();
        readLine(line);
    }
    return taken;
}

void MatchListReader::finish() const {
    if (done_) return;
    // No byte at all reads as a silent relay; anything else as a list cut short.
    throw SpectateError(pending_.empty() && line_ == 0
                            ? "the relay closed the connection without a word"
                            : "the relay closed the connection during the match list (after " +
                                  std::to_string(line_) + " lines)");
}

void MatchListReader::readLine(std::string_view line) {
    // A refusal may replace any line, the first included, and is thrown as SpectateRefused with
    // the line escaped.
    if (line.substr(0, 8) == "refused ") throw SpectateRefused(text::escapeBytes(line, 200));
    if (line_ == 1) {
        if (line != greeting)
            fail("expected \"" + std::string(greeting) + "\", got " + quoted(line) +
                 " (is this a relay's spectator port?)");
        return;
    }
    const auto words = text::splitSpaces(line);
    // "matches N" closes the list and must count exactly the match lines read before it; after it
    // feed stops taking bytes.
    if (words[0] == "matches") {
        const auto count = words.size() == 2 ? number(words[1], 0, INT64_MAX) : std::nullopt;
        if (!count) fail("expected \"matches <count>\"");
        if (static_cast<std::size_t>(*count) != matches_.size())
            fail("the list counts " + std::to_string(*count) + " matches, found " +
                 std::to_string(matches_.size()));
        done_ = true;
        return;
    }
    if (words[0] != "match") fail("expected \"match\" or \"matches\", got " + quoted(line));
    // The cap on matches is checked before the line is parsed.
    if (matches_.size() >= limits_.maxMatches)
        fail("more than " + std::to_string(limits_.maxMatches) + " matches");
    // match N map NAME players P tick T points P0 ... | points -
    if (words.size() < 10 || words[2] != "map" || words[4] != "players" || words[6] != "tick" ||
        words[8] != "points")
        fail("expected \"match <n> map <name> players <p> tick <t> points ...\", got " +
             quoted(line));
    MatchInfo match;
    const auto n = number(words[1], 0, INT64_MAX);
    if (!n) fail("bad match number " + quoted(words[1]));
    // Match numbers must rise strictly, so a repeated number is refused too.
    if (!matches_.empty() && *n <= matches_.back().number)
        fail("match " + std::to_string(*n) + " after match " +
             std::to_string(matches_.back().number) + " (the list is in ascending order)");
    match.number = *n;
    if (!plainName(words[3])) fail("bad map name " + quoted(words[3]));
    match.map = std::string(words[3]);
    // The player count runs from 1 to limits_.maxPlayers and sets how many points and names the
    // line must carry.
    const auto players = number(words[5], 1, limits_.maxPlayers);
    if (!players) fail("bad player count " + quoted(words[5]));
    match.players = static_cast<std::int32_t>(*players);
    const auto tick = number(words[7], 0, INT64_MAX);
    if (!tick) fail("bad tick " + quoted(words[7]));
    match.tick = *tick;
    const auto count = static_cast<std::size_t>(match.players);
    // Then "names" and a name a player, when any player has one: the first "names" after the
    // points (a name may be "names" too).
    std::size_t named = 9;
    while (named < words.size() && words[named] != "names") ++named;
    // Names are read before the points are checked, so a bad name is reported first.
    if (named != words.size())
        readNames(match, {words.begin() + static_cast<std::ptrdiff_t>(named) + 1, words.end()});
    const std::size_t pointWords = named - 9;
    // For "match 3 map arena players 2 tick 0 points -" there are 10 words, named is 10 and the
    // single points word is "-", so the match has no points.
    if (pointWords == 1 && words[9] == "-") {
        matches_.push_back(std::move(match));
        return;
    }
    // Otherwise one value a player is required; with 2 players "points 5" is refused.
    if (pointWords != count) fail("expected " + std::to_string(match.players) + " points or \"-\"");
    std::vector<std::int32_t> points;
    for (std::size_t p = 9; p < named; ++p) {
        const auto value = number(words[p], INT32_MIN, INT32_MAX);
        if (!value) fail("bad points " + quoted(words[p]));
        points.push_back(static_cast<std::int32_t>(*value));
    }
    match.points = std::move(points);
    matches_.push_back(std::move(match));
}

// One name a player: "-" for none, else a valid name with its %XX escapes.
void MatchListReader::readNames(MatchInfo& match, const std::vector<std::string_view>& tokens) {
    // Exactly one token a player must follow "names".
    if (tokens.size() != static_cast<std::size_t>(match.players))
        fail("expected " + std::to_string(match.players) + " names after \"names\"");
    for (std::string_view token : tokens) {
        // "-" stands for no name and gives an empty entry, which is why matchLine writes a name
        // that is itself "-" as an escape.
        if (token == "-") {
            match.names.emplace_back();
            continue;
        }
        std::string name;
        try {
            // record::decodeCommand undoes the %XX escapes; its RecordError becomes this reader's
            // SpectateError with the line number.
            name = record::decodeCommand(token);
        } catch (const record::RecordError&) {
            fail("bad name " + quoted(token));
        }
        if (auto problem = text::nameProblem(name))
            fail("bad name " + quoted(token) + ": " + *problem);
        match.names.push_back(std::move(name));
    }
}

// Writes a line in the shape readLine parses: "-" when the match has no points, and the names part
// only when names is non-empty.
std::string matchLine(const MatchInfo& match) {
    std::string line = "match " + std::to_string(match.number) + " map " + match.map + " players " +
                       std::to_string(match.players) + " tick " + std::to_string(match.tick) +
                       " points";
    if (!match.points) {
        line += " -";
    } else {
        for (std::int32_t p : *match.points) line += " " + std::to_string(p);
    }
    if (match.names.empty()) return line;
    line += " names";
    // An empty name is written "-", a name "-" as "%2D" so it does not read back as no name, and
    // any other name through record::encodeCommand.
    for (const std::string& name : match.names)
        line += " " + (name.empty()  ? std::string("-")
                       : name == "-" ? std::string("%2D")
                                     : record::encodeCommand(name));
    return line;
}

}  // namespace brallo::spectate
