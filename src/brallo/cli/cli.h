// The command line of every program on CLI11, with the same conventions everywhere: --version
// prints the program's name and the project's version, --help prints the help (80 columns), and
// a bad option or value prints one line naming the option and ends with status 2. Used by the
// relay, the bot, the viewer, the map tool and the fault proxy; values.h has the stricter value
// readers.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/cli/option_error.h"

namespace brallo::cli {

inline constexpr const char* version = BRALLO_VERSION;

/// What --version prints: the program's name and the project's version.
inline std::string versionText(const CLI::App& app) {
    return app.get_name() + " " + version;
}

/// Adds --version to `app`.
inline void addVersion(CLI::App& app) {
    app.set_version_flag("--version", versionText(app), "show the version and exit");
}

/// The words of `text` in lines of at most `width` characters (a longer word stands alone);
/// the text's own line breaks stay.
inline std::string wrap(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(" \n", at);
        if (end == text.npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        if (!word.empty()) {
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                out += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                out += ' ';
                ++lineLength;
            }
            out += word;
            lineLength += word.size();
        }
        if (end < text.size() && text[end] == '\n') {
            out += '\n';
            lineLength = 0;
        }
        at = end + 1;
    }
    return out;
}

/// Help in 80 columns: the options' names, then their descriptions from column `column`,
/// wrapped to fit.
class Formatter : public CLI::Formatter {
  public:
    explicit Formatter(std::size_t column) { column_width(column); }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrap(option->get_description(), 80 - get_column_width());
    }
};

/// -h and --help, --version, and help texts wrapped to 80 columns (descriptions written as one
/// line each).
inline void addHelpAndVersion(CLI::App& app) {
    app.set_help_flag("-h,--help", "show this text and exit");
    addVersion(app);
    app.formatter(std::make_shared<Formatter>(23));
}

/// Refuses, naming the option, what CLI11 would misread or word obscurely: "--name=" with
/// nothing after the "=" (CLI11 would take the next argument as the value), "--flag=value"
/// (CLI11 would read the value as true or false) and a last option without its value.
/// Options `app` does not know are left to CLI11.
inline void checkArguments(const CLI::App& app, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return;
        if (arg.rfind("--", 0) != 0) continue;
        std::size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr) continue;
        bool flag = option->get_items_expected_max() == 0;
        if (equals != std::string::npos && flag)
            throw CLI::ArgumentMismatch(name + " takes no value, got \"" + arg + "\"");
        bool emptyAfterEquals = equals != std::string::npos && equals + 1 == arg.size();
        bool lastWithoutValue = equals == std::string::npos && !flag && i + 1 == args.size();
        if (emptyAfterEquals || lastWithoutValue)
            throw CLI::ArgumentMismatch(name + ": missing value");
    }
}

/// The text after "PROGRAM: " for a bad command line. Of arguments nothing takes, the first is
/// named (CLI11 would list them all, last first).
inline std::string describe(const CLI::App& app, const CLI::ParseError& e) {
    std::string message = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !app.remaining().empty()) {
        std::string first = app.remaining().front();
        message = (first.rfind('-', 0) == 0 ? "unknown option \"" : "unexpected argument \"") +
                  first + "\"";
    }
    return message + " (see --help)";
}

/// What a command line asks for: a run, or only the help or the version.
enum class Asked { run, help, version };

/// How a command line is read. `checked`: checkArguments first, and a bad command line worded by
/// describe(). `plain`: CLI11's own reading and messages (the viewer's command line).
enum class Reading { checked, plain };

/// Parses `args` (the arguments after the program's name) into the options `app` declares.
/// Throws OptionError naming the option at fault.
inline Asked parseOrThrow(CLI::App& app, std::vector<std::string> args,
                          Reading reading = Reading::checked) {
    try {
        if (reading == Reading::checked) checkArguments(app, args);
        std::reverse(args.begin(), args.end());  // CLI11 takes them last first
        app.parse(args);
        return Asked::run;
    } catch (const CLI::CallForHelp&) {
        return Asked::help;
    } catch (const CLI::CallForVersion&) {
        return Asked::version;
    } catch (const CLI::ParseError& e) {
        throw OptionError(reading == Reading::checked ? describe(app, e) : e.what());
    }
}

/// parseOrThrow for a program whose options carry `help` and `version` flags for its main to
/// act on: sets the one asked for. True when the program is to run with `options`.
template <typename Options>
bool parseInto(CLI::App& app, const std::vector<std::string>& args, Options& options) {
    switch (parseOrThrow(app, args)) {
        case Asked::run:
            return true;
        case Asked::help:
            options.help = true;
            return false;
        case Asked::version:
            options.version = true;
            return false;
    }
    return true;
}

/// Parses the command line: nothing when the program goes on, else the status to exit with
/// (0 after --help or --version, printed on the standard output; 2 for a bad command line,
/// named on the error output).
inline std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        switch (parseOrThrow(app, std::vector<std::string>(argv + 1, argv + argc))) {
            case Asked::run:
                return std::nullopt;
            case Asked::help:
                std::cout << app.help();
                return 0;
            case Asked::version:
                std::cout << versionText(app) << std::endl;
                return 0;
        }
        return std::nullopt;
    } catch (const OptionError& e) {
        std::cerr << app.get_name() << ": " << e.what() << "\n";
        return 2;
    }
}

}  // namespace brallo::cli
