// Command line of brallo-bot: parsing into `BotOptions` and the --help text. Reads only its
// arguments; called by the bot's main and by the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/cli/option_error.h"

namespace brallo::bot {

/// A command line the program cannot run with; main prints the message and exits with status 2.
using OptionError = cli::OptionError;

enum class DriverKind { ai, random, script, idle };

struct BotOptions {
    bool help = false;
    bool version = false;
    std::string host = "127.0.0.1";
    uint16_t port = 11112;
    /// Holds maps/<name>.txt; empty: the working directory online, like the client, and
    /// defaultDataFolder() for a replay.
    std::string dataDir;
    DriverKind driver = DriverKind::ai;
    uint32_t randomSeed = 0;       ///< --random: seeds the driver's own generator
    std::string scriptFile;        ///< --script: one command per line, one line per tick
    std::optional<int64_t> ticks;  ///< leave after this many ticks
    int64_t digestEvery = 0;       ///< 0: no digest lines
    bool printPlayers = false;     ///< player lines beside each digest line and the summary
    std::string replayFile;        ///< non-empty: re-simulate this record instead of playing
    bool fast = false;             ///< offer the fast protocol first
    bool rejoin = true;            ///< fast: rejoin the match when the connection breaks
    /// The name a relay of fast protocol version 2 hears; nothing: the login name.
    std::optional<std::string> name;
    /// Chat lines said in a fast match, one a second from its first second on.
    std::vector<std::string> say;
    int64_t connections = 0;    ///< above 0: the load mode with this many light clients
    int64_t spectators = 0;     ///< load mode: spectators spread over the running matches
    std::string spectatorHost;  ///< the relay's spectator port, for --spectators
    uint16_t spectatorPort = 0;
    /// Load mode: browser spectators, over WebSockets on the relay's status port.
    int64_t websocketSpectators = 0;
    std::string statusHost;  ///< the relay's status port (--http), for --websocket-spectators
    uint16_t statusPort = 0;
};

/// Parses the arguments after the program name ("--name value" or "--name=value", and at most
/// one HOST[:PORT]; of a repeated option the last counts) with CLI11. Throws OptionError naming
/// the argument at fault.
BotOptions parseBotOptions(std::span<const std::string_view> args);

/// The text --help prints.
std::string botHelpText();

}  // namespace brallo::bot
