// The configuration commands. Every client applies the same text, so a text that cannot be
// applied exactly is refused rather than partly guessed at.
#include "brallo/content/config.h"

#include <charconv>
#include <istream>
#include <ostream>

#include "brallo/content/mapname.h"
#include "brallo/game/weapon.h"
#include "brallo/text/escape.h"
#include "tev/base.h"

namespace brallo {

namespace {

// Every word quoted in a message came from the server: shown with text::terminalText.
std::string quoted(std::string_view text) {
    // Escaping before quoting keeps control bytes and line ends in a server's word from reaching
    // the terminal when the message is shown.
    return "\"" + text::terminalText(text) + "\"";
}

/// The weapons named in `text`, a TEV document of names read across lines and brackets.
game::WeaponList readWeaponList(std::string_view text, std::string_view command) {
    // Names are looked up in their tev::toUtf32 form; a name listed twice is added twice, and an
    // empty document gives an empty list.
    const auto& registry = game::weapons();
    game::WeaponList result;
    for (std::string_view name : tev::list(tev::parseTEV(text))) {
        const auto found = registry.find(tev::toUtf32(name));
        if (found == registry.end()) {
            // The first unknown name stops the whole list, so the caller never receives a partial
            // one.
            throw ConfigError("Configuration: " + std::string(command) + " names unknown weapon " +
                              quoted(name));
        }
        result.push_back(found->second);
    }
    return result;
}

}  // namespace

// For example "+42" gives 42, "+" and "+-1" give nullopt, and "2147483648" gives nullopt because
// from_chars reports it out of range.
std::optional<int32_t> decimalInt32(std::string_view text) {
    std::string_view number = text;
    // from_chars takes a leading "-" but not a "+"; after a "+" only digits may follow.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && number.front() == '-') return std::nullopt;
    }
    if (number.empty()) return std::nullopt;
    int32_t value = 0;
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value);
    // A trailing byte, as in "12x" or "12 ", leaves ptr short of end and refuses the whole text.
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

void parseConfig(std::string_view config, game::World& world, std::string& mapName,
                 std::ostream& out, std::istream& in) {
    for (tev::Line line : tev::lines(tev::parseTEV(config))) {
        // Blank lines carry no command and are skipped; every other line starts with its command
        // word.
        if (line.empty()) continue;
        const std::string_view word = line.front();
        line.popFront();
        // Only the first word after the command is read; further words on the line are not looked
        // at.
        const auto argument = [&]() {
            if (line.empty()) {
                throw ConfigError("Configuration: command " + quoted(word) + " has no argument");
            }
            return line.front();
        };

        if (word == "mode") {
            const std::string_view arg = argument();
            if (arg.empty()) throw ConfigError("Configuration: mode has an empty argument");
            // Only the character tev::decodeChar yields at byte 0 becomes the mode; the rest of
            // the argument is not read.
            world.gameMode = tev::decodeChar(arg, 0).c;
        } else if (word == "map") {
            const std::string_view arg = argument();
            try {
                checkMapName(arg);
            } catch (const MapNameError& e) {
                throw ConfigError(std::string("Configuration: ") + e.what());
            }
            // mapName changes only after the check passes, so a refused name leaves the previous
            // one in place.
            mapName = std::string(arg);
        } else if (word == "winPoints") {
            const std::string_view arg = argument();
            const std::optional<int32_t> value = decimalInt32(arg);
            if (!value) {
                throw ConfigError("Configuration: winPoints wants a 32-bit decimal integer, not " +
                                  quoted(arg));
            }
            world.winPoints = *value;
        } else if (word == "goldList") {
            // The list is replaced, not extended; readWeaponList throws before the assignment, so
            // a bad list keeps the old one.
            world.goldList = readWeaponList(argument(), word);
            out << "New gl length: " << world.goldList.size() << std::endl;
        } else if (word == "silverList") {
            world.silverList = readWeaponList(argument(), word);
            out << "New sl length: " << world.silverList.size() << std::endl;
        } else {
            out << "Unknown commmand: " << text::terminalText(word) << std::endl;
            std::string acknowledged;
            // The line read from in only waits for an acknowledgement; its contents are discarded.
            std::getline(in, acknowledged);
            throw ConfigRefused("Configuration refused: unknown command " + quoted(word));
        }
    }
}

}  // namespace brallo
