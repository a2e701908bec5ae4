// Option values read stricter than CLI11 reads them, and the one way to declare an option with
// such a reader. Used by the relay's and the bot's option tables:
//   cli::addValue(app, "--port", "N", options.port, cli::wholeNumber<std::uint16_t>(0, 65535),
//   "...");
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brallo::cli {

/// A value its option does not take. The message says what the option expects; CLI11 puts the
/// option's name in front of it.
struct BadValue : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

/// A validator that runs `read` on every occurrence and turns its BadValue into CLI11's
/// message; validators see each occurrence, the option's callback only the values it keeps.
template <typename Read>
CLI::Validator refusalsOf(Read read) {
    return CLI::Validator(
        [read](std::string& text) -> std::string {
            try {
                (void)read(text);
                return {};
            } catch (const BadValue& e) {
                return e.what();
            }
        },
        "");
}

/// Declares an option (or, for a name without dashes, a positional argument) whose every
/// occurrence `read` turns from text into a value or refuses with BadValue; the last occurrence
/// sets `target`, so a later option overrides an earlier one (a service's drop-in over its unit).
template <typename T, typename Read>
CLI::Option* addValue(CLI::App& app, const std::string& name, const std::string& valueName,
                      T& target, Read read, const std::string& help) {
    CLI::Option* option = app.add_option_function<std::string>(
        name, [&target, read](const std::string& text) { target = read(text); }, help);
    option->check(refusalsOf(read))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name(valueName);
    return option;
}

/// Like addValue for an option that may be given many times: every value is appended.
template <typename T, typename Read>
CLI::Option* addValues(CLI::App& app, const std::string& name, const std::string& valueName,
                       std::vector<T>& target, Read read, const std::string& help) {
    CLI::Option* option = app.add_option_function<std::vector<std::string>>(
        name,
        [&target, read](const std::vector<std::string>& texts) {
            for (const std::string& text : texts) target.push_back(read(text));
        },
        help);
    option->check(refusalsOf(read))
        ->expected(1)  // one value an occurrence, all occurrences kept
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name(valueName);
    return option;
}

/// Plain decimal digits from `low` to `high`: no sign, base prefix, exponent or separators,
/// which CLI11's own integer reading would let through.
template <std::integral T>
auto wholeNumber(T low, T high) {
    return [low, high](std::string_view text) {
        T value{};
        bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!digitsOnly || ec != std::errc{} || end != text.data() + text.size() || value < low ||
            value > high) {
            throw BadValue("expected a whole number from " + std::to_string(+low) + " to " +
                           std::to_string(+high) + ", got \"" + std::string(text) + "\"");
        }
        return value;
    };
}

/// Seconds with up to three decimals ("10", "0.25"), from `least` to a day; tests use short
/// times this way.
inline auto seconds(std::chrono::milliseconds least) {
    return [least](std::string_view text) {
        constexpr std::int64_t most = 86400 * 1000;
        auto bad = [&] {
            std::string low = std::to_string(least.count() / 1000);
            if (std::int64_t part = least.count() % 1000; part != 0) {
                std::string digits = std::to_string(1000 + part).substr(1);
                low += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
            }
            return BadValue("expected seconds from " + low +
                            " to 86400 with at most three decimals, got \"" + std::string(text) +
                            "\"");
        };
        std::string_view whole = text;
        std::string_view fraction;
        if (auto dot = text.find('.'); dot != text.npos) {
            whole = text.substr(0, dot);
            fraction = text.substr(dot + 1);
            if (fraction.empty() || fraction.size() > 3) throw bad();
        }
        if (whole.empty() || whole.find_first_not_of("0123456789") != whole.npos ||
            fraction.find_first_not_of("0123456789") != fraction.npos || whole.size() > 5)
            throw bad();
        std::int64_t ms = 0;
        for (char c : whole) ms = ms * 10 + (c - '0');
        ms *= 1000;
        std::int64_t scale = 100;
        for (char c : fraction) {
            ms += (c - '0') * scale;
            scale /= 10;
        }
        if (ms < least.count() || ms > most) throw bad();
        return std::chrono::milliseconds(ms);
    };
}

/// One of a few words, each standing for a value; the message lists them in the order given.
template <typename T>
auto oneOf(std::vector<std::pair<std::string, T>> words) {
    return [words = std::move(words)](std::string_view text) {
        for (const auto& [word, value] : words) {
            if (word == text) return value;
        }
        std::string expected;
        for (std::size_t i = 0; i < words.size(); ++i) {
            expected += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
        }
        throw BadValue("expected " + expected + ", got \"" + std::string(text) + "\"");
    };
}

/// Any text but the empty one; `what` names what is missing ("missing folder").
inline auto nonEmpty(std::string what) {
    return [what = std::move(what)](std::string_view text) {
        if (text.empty()) throw BadValue(what);
        return std::string(text);
    };
}

}  // namespace brallo::cli
