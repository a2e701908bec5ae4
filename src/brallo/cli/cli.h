// The command line of every program on CLI11, with the same conventions everywhere: --version
// prints the program's name and the project's version, --help prints the help, and a bad option
// or value prints CLI11's message (it names the option) and ends with status 2. Used by the
// relay, the bot, the map tool and the fault proxy.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

namespace brallo::cli {

inline constexpr const char* version = BRALLO_VERSION;

/// Adds --version to `app`.
inline void addVersion(CLI::App& app) {
    app.set_version_flag("--version", app.get_name() + " " + version);
}

/// Parses the command line: nothing when the program goes on, else the status to exit with
/// (0 after --help or --version, 2 for a bad command line).
inline std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << e.what() << " (see --help)\n";
        return 2;
    }
}

}  // namespace brallo::cli
