// The relay's command line as one CLI11 table: each option is one addValue line naming its
// field, its reader and its help; checks across options follow the parse.
#include "relay/relay_options.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brallo/cli/cli.h"
#include "brallo/cli/values.h"
#include "brallo/content/data_folder.h"
#include "brallo/content/maptext.h"
#include "brallo/text/host_port.h"

namespace brallo::relay {

namespace {

using namespace std::chrono_literals;

// "ADDR:PORT" with both parts; the port may be 0 (a free one).
Options::HttpAddress readAddress(std::string_view text) {
    if (text.find(':') == text.npos)
        throw cli::BadValue("expected ADDR:PORT, got \"" + std::string(text) + "\"");
    try {
        text::HostPort where = text::parseHostPort(text, 0);
        return {where.host, where.port};
    } catch (const text::HostPortError& e) {
        throw cli::BadValue(e.what());
    }
}

// A name others see in their list of relays: printable ASCII, so that it shows as it is.
std::string readName(std::string_view text) {
    // The size counts bytes, so 1 to 64 bytes pass and a 65-byte name is refused.
    if (text.empty() || text.size() > 64) throw cli::BadValue("expected 1 to 64 characters");
    // The cast to unsigned char compares byte values, so control bytes below 0x20 and every byte
    // from 0x7F up are refused, including each byte of a multi-byte UTF-8 character.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            throw cli::BadValue("expected printable ASCII characters only");
    return std::string(text);
}

// parseOptions and helpText both build their App through this one function, so what is parsed and
// what --help shows come from the same lines.
void declareOptions(CLI::App& app, Options& o) {
    using cli::addValue;
    cli::addHelpAndVersion(app);
    // Builds a reader that checks a whole number against low..high and turns it into milliseconds:
    // "20" gives 20 ms, and "60001" fails the range of --tick-ms.
    auto ms = [](std::int32_t low, std::int32_t high) {
        return [read = cli::wholeNumber(low, high)](std::string_view text) {
            return std::chrono::milliseconds(read(text));
        };
    };

    addValue(app, "--port", "N", o.port, cli::wholeNumber<std::uint16_t>(0, 65535),
             "TCP port to listen on (default 11112; 0 picks a free one)");
    addValue(app, "--bind", "ADDR", o.bind, cli::nonEmpty("missing address"),
             "IPv4 address or host name to listen on (default 0.0.0.0: every interface, so players "
             "on the LAN can connect; 127.0.0.1 for this machine)");
    // The upper bound is maxPlayersPerMatch, 1024, the same number the help text gives.
    addValue(app, "--players", "N", o.players, cli::wholeNumber(1, maxPlayersPerMatch),
             "players per match, 1 to 1024 (default 2)");
    // addValues, unlike addValue, appends each occurrence, so "--config a --config b" keeps both
    // in order.
    cli::addValues(app, "--config", "FILE", o.configFiles, cli::nonEmpty("missing file name"),
                   "configuration text sent to the clients (default: a built-in one on map1); give "
                   "it several times, or name a folder, and matches take the configurations in "
                   "turn. Each is checked at start: one a client could not play refuses the start");
    addValue(app, "--data", "DIR", o.dataDir, cli::nonEmpty("missing folder"),
             "folder holding maps/<name>.txt (default: the data folder of this build or "
             "installation, else the working directory)");
    // The whole uint32 range is allowed, so 0 is an ordinary seed; leaving the option out is what
    // asks for random seeds.
    addValue(app, "--seed", "N", o.seed, cli::wholeNumber<std::uint32_t>(0, 4294967295u),
             "seed of every match, 0 to 4294967295 (default: a fresh random seed per match)");
    // 0 is accepted here and means no pause between ticks.
    addValue(app, "--tick-ms", "N", o.tick, ms(0, 60000),
             "least milliseconds between two ticks (default 16); in a match of fast clients "
             "(docs/fast-protocol.md) the relay confirms a tick every N ms whatever the clients "
             "do, for N from 1 to 1000 (otherwise clients are told to play by the game's rules)");
    // This reader is given 1ms as its argument, where the other second options below are given
    // 0ms.
    addValue(app, "--timeout", "S", o.timeout, cli::seconds(1ms),
             "seconds a client may stay silent during setup or after a tick starts (a fast "
             "client: at any time) before it is dropped; decimals allowed (default 10)");
    addValue(app, "--record", "DIR", o.recordDir, cli::nonEmpty("missing directory"),
             "write every match to a file in DIR (format: docs/record-format.md)");
    addValue(app, "--setup-limit", "N", o.setupLimit, cli::wholeNumber<std::uint32_t>(0, 1000000),
             "connections from one address that may be in setup at once; more are refused "
             "(default 16; 0: no limit)");
    addValue(app, "--io", "KIND", o.io,
             cli::oneOf<streams::Streams::Backend>({{"auto", streams::Streams::Backend::automatic},
                                                    {"io_uring", streams::Streams::Backend::ring},
                                                    {"epoll", streams::Streams::Backend::epoll}}),
             "how sockets are served: io_uring, epoll, or auto (default: io_uring where the kernel "
             "allows it, epoll otherwise)");
    addValue(app, "--http", "ADDR:PORT", o.http, readAddress,
             "serve /metrics (Prometheus), /status (JSON) and / (a status page) over HTTP "
             "(default: off); bind it to 127.0.0.1 unless the network in between is trusted");
    addValue(app, "--log-format", "F", o.logFormat,
             cli::oneOf<LogFormat>({{"text", LogFormat::text}, {"json", LogFormat::json}}),
             "text or json: one JSON object per line (default text)");
    // The field is optional: leaving the option out keeps the match running, while a given 0
    // counts as a value.
    addValue(app, "--end-after-win", "S", o.endAfterWin, cli::seconds(0ms),
             "close a decided match S seconds after the decision (default: it plays on until its "
             "players leave)");
    addValue(app, "--fill-bots-after", "S", o.fillBotsAfter, cli::seconds(0ms),
             "complete a forming match that has waited S seconds with computer players the relay "
             "drives itself (0: at once)");
    addValue(app, "--rejoin-within", "S", o.rejoinWithin, cli::seconds(0ms),
             "a fast client whose connection breaks keeps its seat S seconds and may rejoin with "
             "its seat token; its player idles meanwhile (default 60; 0: off)");
    addValue(app, "--worlds", "on|off", o.worlds, cli::oneOf<bool>({{"on", true}, {"off", false}}),
             "simulate every match (default on; off: no results, digests or bots, to measure the "
             "bare relay)");
    addValue(app, "--spectators", "ADDR:PORT", o.spectators, readAddress,
             "let spectators watch running matches on this port (default: off; protocol: "
             "docs/spectator-protocol.md)");
    // The 600-second bound named in the help is not checked by this reader; parseOptions checks it
    // after the parse.
    addValue(app, "--spectator-delay", "S", o.spectatorDelay, cli::seconds(0ms),
             "spectators see each tick S seconds late, at most 600 (default 0)");
    addValue(app, "--spectator-limit", "N", o.spectatorLimit,
             cli::wholeNumber<std::size_t>(1, 100000),
             "spectator connections at once, 1 to 100000 (default 1024)");
    // The range is 4096 to 1 << 30, which is 1073741824 bytes.
    addValue(app, "--spectator-cap", "BYTES", o.spectatorCap,
             cli::wholeNumber<std::size_t>(4096, std::size_t{1} << 30),
             "drop a spectator whose unread live lines pass this, 4096 to 1073741824 (default "
             "262144)");
    addValue(app, "--announce", "on|off", o.announce,
             cli::oneOf<bool>({{"on", true}, {"off", false}}),
             "answer discovery queries from brallo-find and ./play --join on the LAN (default on; "
             "off hides the relay: players then need its address)");
    addValue(app, "--announce-port", "N", o.announcePort, cli::wholeNumber<std::uint16_t>(0, 65535),
             "UDP port of the discovery queries (default 11112, the game's port; every relay on "
             "a machine shares it)");
    addValue(app, "--name", "TEXT", o.name, readName,
             "the relay's name in discovery answers: 1 to 64 printable ASCII characters "
             "(default: the host name)");
}

// Both parseOptions and helpText take their App from here, so the description and program name are
// the same in both.
CLI::App makeApp() {
    return CLI::App("Relay server of Brallo: gathers clients into matches and paces their ticks.",
                    "brallo-relay");
}

}  // namespace

Options parseOptions(std::span<const std::string_view> args) {
    Options options;
    CLI::App app = makeApp();
    declareOptions(app, options);
    // When parseInto returns false, the options go back as they are, and the checks across options
    // below do not run.
    if (!cli::parseInto(app, std::vector<std::string>(args.begin(), args.end()), options))
        return options;
    // maxSpectatorDelay is 600000 ms, so the message says "at most 600 seconds".
    if (options.spectatorDelay > maxSpectatorDelay)
        throw OptionError("--spectator-delay: at most " +
                          std::to_string(maxSpectatorDelay.count() / 1000) + " seconds");
    // fillBotsAfter is an optional value, so any given value, even "--fill-bots-after 0",
    // conflicts with --worlds off.
    if (!options.worlds && options.fillBotsAfter)
        throw OptionError(
            "--fill-bots-after: in-process bots play from the relay's worlds, "
            "which --worlds off turns off");
    return options;
}

std::string helpText() {
    // The fields only give addValue somewhere to point; the help text does not read their values.
    Options unused;
    CLI::App app = makeApp();
    declareOptions(app, unused);
    return app.help();
}

std::string loadConfigText(const std::string& path) {
    // Binary mode keeps the bytes exactly as they are in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OptionError("--config: cannot read \"" + path + "\"");
    // 64 << 10 is 65536 bytes.
    constexpr std::size_t limit = 64 << 10;
    std::string text;
    char buffer[4096];
    // The last partial chunk makes read fail but still sets gcount, so it is appended; a 5000-byte
    // file reads 4096, then 904, then stops when gcount is 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The test is strictly greater, so a file of exactly 65536 bytes is accepted; a larger one
        // stops at most one chunk past the limit.
        if (text.size() > limit)
            throw OptionError("--config: \"" + path + "\" is larger than 64 KiB");
    }
    // After the loop, bad() tells a real read error apart from the end of file that ended the
    // loop.
    if (in.bad()) throw OptionError("--config: cannot read \"" + path + "\"");
    // Only the exact text "." is refused; ".\n", for example, passes this check.
    if (text == ".")
        throw OptionError("--config: \"" + path +
                          "\": the configuration \".\" cannot be sent (it ends the text)");
    return text;
}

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
    // AF_INET only, so the result is a sockaddr_in and the server's later inet_pton of the bind
    // text accepts it.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(text.c_str(), nullptr, &hints, &found); rc != 0 || !found)
        throw OptionError("--bind: cannot resolve \"" + text +
                          "\" to an IPv4 address: " + gai_strerror(rc));
    char numeric[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, numeric,
              sizeof numeric);
    // The list is freed only after inet_ntop has copied the address into numeric.
    freeaddrinfo(found);
    options.bind = numeric;
}

std::shared_ptr<const ConfigSet> loadConfigs(const Options& options) {
    std::vector<std::pair<std::string, std::string>> texts;  // source, text
    for (const std::string& given : options.configFiles) {
        std::error_code error;
        // The error_code form means a missing path does not throw here; it falls through to
        // loadConfigText, which reports that the file cannot be read.
        if (!std::filesystem::is_directory(given, error)) {
            texts.emplace_back(given, loadConfigText(given));
            continue;
        }
        std::vector<std::string> files;
        // Subfolders and other non-regular entries are skipped; a listing error goes into error,
        // which is checked after the loop.
        for (const auto& entry : std::filesystem::directory_iterator(given, error))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        if (error) throw OptionError("--config: cannot list \"" + given + "\"");
        if (files.empty()) throw OptionError("--config: \"" + given + "\" holds no file");
        // Sorting by the full path fixes the order in which matches take the files, since
        // directory_iterator gives no order.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) texts.emplace_back(file, loadConfigText(file));
    }
    // The built-in configuration is used only when no --config was given, since a folder without
    // files has already thrown.
    if (texts.empty()) texts.emplace_back("built-in", std::string(builtinConfig));

    std::filesystem::path data =
        options.dataDir.empty() ? defaultDataFolder() : std::filesystem::path(options.dataDir);
    // For a configuration naming "map1", this reads <data>/maps/map1.txt.
    auto readMap = [&](const std::string& mapName) {
        return readFileBytes((data / "maps" / (mapName + ".txt")).string());
    };
    std::vector<MatchConfig> configs;
    for (auto& [source, text] : texts) {
        try {
            // Each text is checked against the --players count; a check failure is rethrown naming
            // the file or "built-in".
            configs.push_back(checkConfig(source, std::move(text), options.players, readMap));
        } catch (const ConfigCheckError& e) {
            throw OptionError("--config: \"" + source + "\": " + e.what());
        }
        // With --worlds off, the map text is still read and checked, then dropped from the kept
        // configuration.
        if (!options.worlds) configs.back().mapText.reset();
    }
    return std::make_shared<const ConfigSet>(std::move(configs));
}

void checkRecordDir(const Options& options) {
    std::error_code error;
    // An empty recordDir means no records and is not checked; a missing path is reported as not a
    // directory.
    if (!options.recordDir.empty() && !std::filesystem::is_directory(options.recordDir, error))
        throw OptionError("--record: \"" + options.recordDir + "\" is not a directory");
}

}  // namespace brallo::relay
