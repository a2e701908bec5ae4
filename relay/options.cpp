// Parsing of the relay's command line; numbers are plain decimal digits, checked for range.
#include "options.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "brallo/content/data_folder.h"
#include "brallo/content/maptext.h"
#include "brallo/text/host_port.h"

namespace brallo::relay {

namespace {

// Accepts only plain decimal digits within [low, high]. The digit check refuses empty text, spaces
// and signs; from_chars alone would take a leading minus for signed types. The end check refuses
// trailing text. Overflow makes from_chars report an error, so every failure, out of range
// included, throws an OptionError that names the option and the allowed range.
template <typename T>
T parseNumber(std::string_view name, std::string_view text, T low, T high) {
    T value{};
    bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digitsOnly || ec != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        std::ostringstream message;
        // Unary plus promotes low and high so that a narrow integer type is printed as a number,
        // not as a character.
        message << "--" << name << ": expected a whole number from " << +low << " to " << +high
                << ", got \"" << text << "\"";
        throw OptionError(message.str());
    }
    return value;
}

// Seconds with up to three decimals ("10", "0.25"), so that tests can use short timeouts.
std::chrono::milliseconds parseSeconds(std::string_view name, std::string_view text) {
    // One message shared by every check below, so each kind of bad input gets the same wording.
    auto bad = [&] {
        return OptionError("--" + std::string(name) +
                           ": expected seconds from 0.001 to 86400 with at most three decimals, "
                           "got \"" +
                           std::string(text) + "\"");
    };
    // Splits at the first dot only: a second dot ends up in the fraction and fails its digit
    // check.
    std::string_view whole = text;
    std::string_view fraction;
    if (auto dot = text.find('.'); dot != text.npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        // "10." and "1.2345" are refused here: a dot must be followed by one to three decimals.
        if (fraction.empty() || fraction.size() > 3) throw bad();
    }
    // At most five whole digits keeps ms far inside int64 before the range check; "99999" still
    // passes this line and fails below as more than 86400 seconds.
    if (whole.empty() || whole.find_first_not_of("0123456789") != whole.npos ||
        fraction.find_first_not_of("0123456789") != fraction.npos || whole.size() > 5)
        throw bad();
    std::int64_t ms = 0;
    // Whole seconds first: "12" gives 12 × 1000 = 12000 ms.
    for (char c : whole) ms = ms * 10 + (c - '0');
    ms *= 1000;
    // Decimals are tenths, hundredths and thousandths: "0.25" gives 2×100 + 5×10 = 250 ms, and
    // "1.5" gives 1000 + 500 = 1500 ms.
    std::int64_t scale = 100;
    for (char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    // Zero, such as "0" or "0.000", is refused here. Options that allow zero compare the text with
    // "0" before calling, so "0.0" is still refused for them.
    if (ms < 1 || ms > 86400 * 1000) throw bad();
    return std::chrono::milliseconds(ms);
}

}  // namespace

// Walks the arguments once. --help and --version only set flags, so the arguments after them are
// still parsed and can still throw before the help is shown. An option takes its value after '='
// or from the next argument. A later occurrence overwrites an earlier one, except --config, whose
// values add up.
Options parseOptions(std::span<const std::string_view> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        // Anything without two leading dashes is refused, a single-dash form other than -h
        // included.
        if (arg.substr(0, 2) != "--")
            throw OptionError("unexpected argument \"" + std::string(arg) + "\"");
        std::string_view name = arg.substr(2);
        std::optional<std::string_view> value;
        // Splits at the first '=', so the value may itself hold '='. "--port=" gives an empty
        // value and does not take the next argument.
        if (auto eq = name.find('='); eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // The name is checked before any value is taken, so an unknown option never takes the
        // argument after it.
        static constexpr std::string_view known[] = {"port",
                                                     "bind",
                                                     "players",
                                                     "config",
                                                     "seed",
                                                     "tick-ms",
                                                     "timeout",
                                                     "record",
                                                     "io",
                                                     "data",
                                                     "end-after-win",
                                                     "fill-bots-after",
                                                     "worlds",
                                                     "http",
                                                     "log-format",
                                                     "setup-limit",
                                                     "spectators",
                                                     "spectator-delay",
                                                     "spectator-limit",
                                                     "spectator-cap"};
        bool isKnown = false;
        for (auto k : known) isKnown = isKnown || k == name;
        if (!isKnown) throw OptionError("unknown option \"" + std::string(arg) + "\" (see --help)");
        // Without '=', the next argument is the value even when it starts with dashes: "--bind
        // --port" sets bind to "--port".
        if (!value) {
            if (i + 1 >= args.size())
                throw OptionError("--" + std::string(name) + ": missing value");
            value = args[++i];
        }
        std::string_view v = *value;
        if (name == "port") {
            // Port 0 is allowed; the help text says it picks a free port.
            options.port = parseNumber<std::uint16_t>(name, v, 0, 65535);
        } else if (name == "bind") {
            // Only an empty value is refused here; resolveBind checks the address after parsing.
            if (v.empty()) throw OptionError("--bind: missing address");
            options.bind = v;
        } else if (name == "players") {
            options.players = parseNumber<std::int32_t>(name, v, 1, maxPlayersPerMatch);
        } else if (name == "config") {
            if (v.empty()) throw OptionError("--config: missing file name");
            options.configFiles.emplace_back(v);
        } else if (name == "data") {
            if (v.empty()) throw OptionError("--data: missing folder");
            options.dataDir = v;
        } else if (name == "end-after-win") {
            // "0" is handled before parseSeconds, which refuses anything under one millisecond.
            options.endAfterWin = v == "0" ? std::chrono::milliseconds(0) : parseSeconds(name, v);
        } else if (name == "fill-bots-after") {
            options.fillBotsAfter = v == "0" ? std::chrono::milliseconds(0) : parseSeconds(name, v);
        } else if (name == "worlds") {
            if (v != "on" && v != "off")
                throw OptionError("--worlds: expected on or off, got \"" + std::string(v) + "\"");
            // Only the exact words "on" and "off" are taken.
            options.worlds = v == "on";
        } else if (name == "seed") {
            options.seed = parseNumber<std::uint32_t>(name, v, 0, 4294967295u);
        } else if (name == "tick-ms") {
            // Unlike the second-based options, 0 ms is a valid tick here.
            options.tick = std::chrono::milliseconds(parseNumber<std::int32_t>(name, v, 0, 60000));
        } else if (name == "timeout") {
            options.timeout = parseSeconds(name, v);
        } else if (name == "io") {
            if (v == "auto") {
                options.io = net::Streams::Backend::automatic;
            } else if (v == "io_uring") {
                options.io = net::Streams::Backend::ring;
            } else if (v == "epoll") {
                options.io = net::Streams::Backend::epoll;
            } else {
                throw OptionError("--io: expected auto, io_uring or epoll, got \"" +
                                  std::string(v) + "\"");
            }
        } else if (name == "setup-limit") {
            // 0 is accepted and, per the help text, means no limit.
            options.setupLimit = parseNumber<std::uint32_t>(name, v, 0, 1000000);
        } else if (name == "http" || name == "spectators") {
            // The colon check gives a plainer message before parseHostPort runs. Failures from
            // parseHostPort are rethrown as OptionError with the option's name in front.
            if (v.find(':') == v.npos)
                throw OptionError("--" + std::string(name) + ": expected ADDR:PORT, got \"" +
                                  std::string(v) + "\"");
            try {
                auto where = text::parseHostPort(v, 0);
                (name == "http" ? options.http : options.spectators) =
                    Options::HttpAddress{where.host, where.port};
            } catch (const text::HostPortError& e) {
                throw OptionError("--" + std::string(name) + ": " + e.what());
            }
        } else if (name == "spectator-delay") {
            // "0" skips parseSeconds's one-millisecond minimum. The upper bound is checked after
            // parsing, and the message gives it in whole seconds by integer division of its
            // milliseconds.
            options.spectatorDelay =
                v == "0" ? std::chrono::milliseconds(0) : parseSeconds(name, v);
            if (options.spectatorDelay > maxSpectatorDelay)
                throw OptionError("--spectator-delay: at most " +
                                  std::to_string(maxSpectatorDelay.count() / 1000) +
                                  " seconds, got \"" + std::string(v) + "\"");
        } else if (name == "spectator-limit") {
            options.spectatorLimit = parseNumber<std::size_t>(name, v, 1, 100000);
        } else if (name == "spectator-cap") {
            // The range matches the help text: 4096 to 1073741824 bytes.
            options.spectatorCap = parseNumber<std::size_t>(name, v, 4096, std::size_t{1} << 30);
        } else if (name == "log-format") {
            if (v == "text") {
                options.logFormat = LogFormat::text;
            } else if (v == "json") {
                options.logFormat = LogFormat::json;
            } else {
                throw OptionError("--log-format: expected text or json, got \"" + std::string(v) +
                                  "\"");
            }
        } else if (name == "record") {
            if (v.empty()) throw OptionError("--record: missing directory");
            options.recordDir = v;
        }
    }
    // Checked after the loop, so --worlds and --fill-bots-after may come in either order.
    if (!options.worlds && options.fillBotsAfter)
        throw OptionError(
            "--fill-bots-after: in-process bots play from the relay's worlds, "
            "which --worlds off turns off");
    return options;
}

std::string helpText() {
    return "Usage: brallo-relay [options]\n"
           "Relay server of Brallo: gathers clients into matches and paces their ticks.\n"
           "\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "  --port N         TCP port to listen on (default 11112; 0 picks a free one)\n"
           "  --bind ADDR      IPv4 address or host name to listen on (default 0.0.0.0:\n"
           "                   every interface, so players on the LAN can connect;\n"
           "                   127.0.0.1 for this machine)\n"
           "  --players N      players per match, 1 to 1024 (default 2)\n"
           "  --config FILE    configuration text sent to the clients (default: a built-in\n"
           "                   one on map1); give it several times, or name a folder, and\n"
           "                   matches take the configurations in turn. Each is checked at\n"
           "                   start: one a client could not play refuses the start\n"
           "  --data DIR       folder holding maps/<name>.txt (default: the data folder of\n"
           "                   this build or installation, else the working directory)\n"
           "  --seed N         seed of every match, 0 to 4294967295 (default: a fresh random\n"
           "                   seed per match)\n"
           "  --tick-ms N      least milliseconds between two ticks (default 16)\n"
           "  --timeout S      seconds a client may stay silent during setup or after a tick\n"
           "                   starts before it is dropped; decimals allowed (default 10)\n"
           "  --record DIR     write every match to a file in DIR (format: relay/RECORD.md)\n"
           "  --setup-limit N  connections from one address that may be in setup at once;\n"
           "                   more are refused (default 16; 0: no limit)\n"
           "  --io KIND        how sockets are served: io_uring, epoll, or auto (default:\n"
           "                   io_uring where the kernel allows it, epoll otherwise)\n"
           "  --http ADDR:PORT serve /metrics (Prometheus), /status (JSON) and / (a status\n"
           "                   page) over HTTP (default: off); bind it to 127.0.0.1 unless\n"
           "                   the network in between is trusted\n"
           "  --log-format F   text or json: one JSON object per line (default text)\n"
           "  --end-after-win S  close a decided match S seconds after the decision\n"
           "                   (default: it plays on until its players leave)\n"
           "  --fill-bots-after S  complete a forming match that has waited S seconds with\n"
           "                   computer players the relay drives itself (0: at once)\n"
           "  --worlds on|off  simulate every match (default on; off: no results, digests or\n"
           "                   bots, to measure the bare relay)\n"
           "  --spectators ADDR:PORT  let spectators watch running matches on this port\n"
           "                   (default: off; protocol: relay/SPECTATE.md)\n"
           "  --spectator-delay S  spectators see each tick S seconds late, at most 600\n"
           "                   (default 0)\n"
           "  --spectator-limit N  spectator connections at once, 1 to 100000 (default 1024)\n"
           "  --spectator-cap BYTES  drop a spectator whose unread live lines pass this,\n"
           "                   4096 to 1073741824 (default 262144)\n";
}

// Reads in 4 KiB blocks and stops once the text passes 64 KiB, so a huge file is never read whole.
// The loop condition also takes the last short block: its read fails but gcount is still above
// zero.
std::string loadConfigText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OptionError("--config: cannot read \"" + path + "\"");
    constexpr std::size_t limit = 64 << 10;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The check comes after the append: a file of 65536 bytes passes and one of 65537 bytes is
        // refused.
        if (text.size() > limit)
            throw OptionError("--config: \"" + path + "\" is larger than 64 KiB");
    }
    // bad() tells a real read error apart from the ordinary end-of-file failure that ends the
    // loop.
    if (in.bad()) throw OptionError("--config: cannot read \"" + path + "\"");
    if (text == ".")
        throw OptionError("--config: \"" + path +
                          "\": the configuration \".\" cannot be sent (it ends the text)");
    return text;
}

// Text made only of digits and dots must be a strict dotted IPv4 address and is kept as written;
// empty text also goes this way and is refused. Any other text is resolved, and its first IPv4
// result replaces options.bind in numeric form.
void resolveBind(Options& options) {
    const std::string& text = options.bind;
    in_addr address{};
    if (text.find_first_not_of("0123456789.") == text.npos) {
        // inet_pton, unlike the resolver, refuses the old short forms such as "1.2.3".
        if (inet_pton(AF_INET, text.c_str(), &address) != 1)
            throw OptionError("--bind: \"" + text + "\" is not an IPv4 address");
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(text.c_str(), nullptr, &hints, &found); rc != 0 || !found)
        throw OptionError("--bind: cannot resolve \"" + text +
                          "\" to an IPv4 address: " + gai_strerror(rc));
    char numeric[INET_ADDRSTRLEN] = {};
    // Only the first result is used. With AF_INET as the family every result is a sockaddr_in,
    // which is why the cast holds.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, numeric,
              sizeof numeric);
    freeaddrinfo(found);
    options.bind = numeric;
}

// Each --config names a file or a folder. A folder adds its regular files sorted by path, so the
// order in which matches take them does not depend on directory order. With no --config the
// built-in text is used. Each text is checked against the player count, with maps read from
// <data>/maps/<name>.txt, and a failed check becomes an OptionError naming its source.
std::shared_ptr<const ConfigSet> loadConfigs(const Options& options) {
    std::vector<std::pair<std::string, std::string>> texts;  // source, text
    for (const std::string& given : options.configFiles) {
        std::error_code error;
        // The error_code form returns false on failure, so a missing or unreadable path is treated
        // as a file and reported by loadConfigText.
        if (!std::filesystem::is_directory(given, error)) {
            texts.emplace_back(given, loadConfigText(given));
            continue;
        }
        std::vector<std::string> files;
        // A folder that cannot be opened gives an empty loop and sets error, which the line below
        // turns into an OptionError.
        for (const auto& entry : std::filesystem::directory_iterator(given, error))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        if (error) throw OptionError("--config: cannot list \"" + given + "\"");
        if (files.empty()) throw OptionError("--config: \"" + given + "\" holds no file");
        // Sorting by full path fixes the order of the texts.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) texts.emplace_back(file, loadConfigText(file));
    }
    if (texts.empty()) texts.emplace_back("built-in", std::string(builtinConfig));

    std::filesystem::path data =
        options.dataDir.empty() ? defaultDataFolder() : std::filesystem::path(options.dataDir);
    auto readMap = [&](const std::string& mapName) {
        return readFileBytes((data / "maps" / (mapName + ".txt")).string());
    };
    std::vector<MatchConfig> configs;
    for (auto& [source, text] : texts) {
        try {
            configs.push_back(checkConfig(source, std::move(text), options.players, readMap));
        } catch (const ConfigCheckError& e) {
            throw OptionError("--config: \"" + source + "\": " + e.what());
        }
        // With --worlds off no match is simulated, so the map text is dropped once the
        // configuration has passed its check.
        if (!options.worlds) configs.back().mapText.reset();
    }
    return std::make_shared<const ConfigSet>(std::move(configs));
}

// An empty directory name means no recording. A failure inside is_directory counts as "not a
// directory".
void checkRecordDir(const Options& options) {
    std::error_code error;
    if (!options.recordDir.empty() && !std::filesystem::is_directory(options.recordDir, error))
        throw OptionError("--record: \"" + options.recordDir + "\" is not a directory");
}

}  // namespace brallo::relay
