// The viewer's command line: a record (or a live match from a relay's spectator port) to watch
// in a window, or its export to PNG pictures and a video without a display. Parsed with CLI11; used
// by the viewer's main and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brallo/cli/option_error.h"

namespace brallo::view {

/// A command line the program cannot run with; main prints the message and exits with status 2.
using OptionError = cli::OptionError;

struct ViewOptions {
    std::string record;                   ///< empty when watching live
    std::optional<std::string> liveHost;  ///< --live HOST[:PORT]
    uint16_t livePort = 0;
    std::optional<int64_t> match;  ///< --match N
    bool headless = false;         ///< --headless: check the live stream, no window
    std::string dataDir;           ///< the bundled data folder unless given
    int32_t player = 0;            ///< the player followed first (or exported)
    std::optional<std::string> framesDir;
    std::optional<std::string> video;
    int64_t from = 0;
    std::optional<int64_t> to;  ///< the last tick when not given
    int64_t every = 1;
    int64_t snapshotEvery = 256;
    bool exporting() const { return framesDir || video; }
};

/// Parses the arguments after the program name. Throws OptionError with the reason (or with
/// the help text as the message when `help` is set to true by --help).
ViewOptions parseOptions(const std::vector<std::string>& args, bool& help);

}  // namespace brallo::view
