// Command-line options of brallo-relay: parsing into `Options`, the --help text and loading of the
// configuration file. Reads only its arguments (and the --config file in loadConfigFile); called
// by the relay's main and by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/cli/option_error.h"
#include "brallo/streams/streams.h"
#include "relay/core/configs.h"

namespace brallo::relay {

/// Configuration sent to every client when no --config file is given; names map1.
inline constexpr std::string_view builtinConfig =
    "mode m\nmap map1\nwinPoints 3\ngoldList {purpleBall}\nsilverList {fireBall}\n";

/// A command line the program cannot run with; main prints the message and exits with status 2.
using OptionError = cli::OptionError;

enum class LogFormat { text, json };

struct Options {
    bool version = false;
    struct HttpAddress {
        std::string host;
        std::uint16_t port = 0;
    };
    bool help = false;
    std::uint16_t port = 11112;    ///< 0 lets the system pick a free port
    std::string bind = "0.0.0.0";  ///< listening address (IPv4); 0.0.0.0 serves the LAN
    std::int32_t players = 2;      ///< clients per match, 1 to maxPlayersPerMatch
    /// Configuration files (or folders of them) in the order matches take them; empty: use
    /// builtinConfig.
    std::vector<std::string> configFiles;
    std::string dataDir;                 ///< holds maps/<name>.txt; empty: defaultDataFolder()
    std::optional<std::uint32_t> seed;   ///< empty: a fresh random seed per match
    std::chrono::milliseconds tick{16};  ///< least time between two "GoOn"
    std::chrono::milliseconds timeout{10000};  ///< silence allowed during setup and after "GoOn"
    std::string recordDir;                     ///< empty: no records
    std::size_t setupLimit = 16;               ///< setups at once per client address; 0: no limit
    streams::Streams::Backend io = streams::Streams::Backend::automatic;  ///< socket back end
    std::optional<HttpAddress> http;                              ///< the status port; empty: none
    LogFormat logFormat = LogFormat::text;
    std::optional<std::chrono::milliseconds> endAfterWin;    ///< close a decided match after
    std::optional<std::chrono::milliseconds> fillBotsAfter;  ///< in-process bots after
    bool worlds = true;  ///< simulate every match (off: the bare relay, for measurements)
    std::optional<HttpAddress> spectators;        ///< the spectator port; empty: none
    std::chrono::milliseconds spectatorDelay{0};  ///< ticks reach spectators this much later
    std::size_t spectatorLimit = 1024;            ///< spectator connections at once
    std::size_t spectatorCap = 256 << 10;         ///< unread live bytes after which one is dropped
    bool announce = true;                         ///< answer discovery queries on the LAN
    std::uint16_t announcePort = 11112;           ///< their UDP port; 0: a free one
    std::string name;                             ///< the name answers carry; empty: the host name
    /// A fast client (version 2) whose connection breaks keeps its seat this long; 0: off.
    std::chrono::milliseconds rejoinWithin{60000};
};

/// The longest --spectator-delay: the relay keeps 4 bytes per held-back tick and match.
inline constexpr std::chrono::milliseconds maxSpectatorDelay{600'000};

/// The most clients --players allows in one match of this relay.
inline constexpr std::int32_t maxPlayersPerMatch = 1024;

/// Parses the arguments after the program name ("--name value" or "--name=value"; of a repeated
/// option the last counts, --config adds) with CLI11. Throws OptionError with a message naming
/// the option at fault. Adding an option: a field here, one addValue line in relay_options.cpp.
Options parseOptions(std::span<const std::string_view> args);

/// The text --help prints, made from the same table.
std::string helpText();

/// One configuration file whole. Throws OptionError when it cannot be read, is larger than
/// 64 KiB, or is the single text "." (which no client could receive, since "." ends the
/// configuration).
std::string loadConfigText(const std::string& path);

/// The configurations of --config in order (a folder stands for its regular files sorted by
/// name), or the built-in one, each checked with checkConfig against the maps of --data for
/// --players players. Throws OptionError naming the file and the problem. With --worlds off the
/// configurations are still checked but played without worlds.
std::shared_ptr<const ConfigSet> loadConfigs(const Options& options);

/// Turns --bind into the IPv4 address to listen on: dotted quads as they stand (all four parts),
/// host names through the resolver. Throws OptionError naming --bind when neither works.
void resolveBind(Options& options);

/// Throws OptionError when --record names something that is not a directory.
void checkRecordDir(const Options& options);

}  // namespace brallo::relay
