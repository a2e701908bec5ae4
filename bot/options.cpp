// Parsing of the bot's command line; numbers are plain decimal digits, checked for range.
#include "options.h"

#include <charconv>
#include <limits>

#include "brallo/text/host_port.h"

namespace brallo::bot {

namespace {

// Reads a whole number in [low, high] from plain decimal digits only, so the text must be
// non-empty and hold nothing but 0-9. For example, --ticks=007 gives 7, while "+5", "-5", " 5" and
// "12x" are all refused with the same message.
template <typename T>
T parseNumber(std::string_view name, std::string_view text, T low, T high) {
    T value{};
    // std::from_chars alone would take a leading minus for the signed types, so "-1" for --ticks
    // is refused here before the range check.
    bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    // A number too big for T fails with result_out_of_range rather than wrapping, as "4294967296"
    // does for the --random seed.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digitsOnly || ec != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        // An example message is: --connections: expected a whole number from 1 to 100000, got "0".
        throw OptionError("--" + std::string(name) + ": expected a whole number from " +
                          std::to_string(low) + " to " + std::to_string(high) + ", got \"" +
                          std::string(text) + "\"");
    }
    return value;
}

// "host", "host:port", ":port"; an empty host is the local machine, as in the client.
void parseAddress(std::string_view text, BotOptions& options) {
    // The host and port parser's error becomes an OptionError, so a bad address counts as a bad
    // command line like every other parse failure here.
    try {
        text::HostPort address = text::parseHostPort(text, options.port, 1);
        options.host = address.host;
        options.port = address.port;
    } catch (const text::HostPortError& e) {
        throw OptionError(e.what());
    }
}

// Options named here get their value either after '=' in the same argument or from the next
// argument. --spectators also takes the argument after its value.
bool takesValue(std::string_view name) {
    static constexpr std::string_view withValue[] = {
        "data", "random", "script", "ticks", "digest-every", "replay", "connections", "spectators"};
    for (auto n : withValue) {
        if (n == name) return true;
    }
    return false;
}

// These options must not be given a value: "--help=yes" is refused.
bool isFlag(std::string_view name) {
    return name == "ai" || name == "idle" || name == "print-players" || name == "help" ||
           name == "version";
}

}  // namespace

// Walks the arguments once, left to right. An argument without the "--" prefix is the server
// address, and only one is allowed. Each "--" option is split at '=', checked as a flag or a
// valued option, and then applied. Checks that depend on several options run after the loop, so
// the order of options on the command line does not matter.
BotOptions parseBotOptions(std::span<const std::string_view> args) {
    BotOptions options;
    bool haveAddress = false;
    bool haveDriver = false;
    // Allows one driver option in all: "--ai --idle" fails at "--idle", and the message quotes
    // that argument.
    auto setDriver = [&](DriverKind kind, std::string_view arg) {
        if (haveDriver) {
            throw OptionError("\"" + std::string(arg) +
                              "\": only one of --ai, --random, --script, --idle");
        }
        haveDriver = true;
        options.driver = kind;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h") arg = "--help";
        // Any argument not starting with "--", including a single-dash one other than -h, is taken
        // as the address.
        if (arg.substr(0, 2) != "--") {
            if (haveAddress) {
                throw OptionError("unexpected argument \"" + std::string(arg) +
                                  "\": the server address is already given");
            }
            haveAddress = true;
            parseAddress(arg, options);
            continue;
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string_view> value;
        // "--ticks=10" splits into the name "ticks" and the value "10". "--data=" gives an empty
        // value, which the data branch below refuses.
        if (auto eq = name.find('='); eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (isFlag(name)) {
            if (value) throw OptionError("--" + std::string(name) + " takes no value");
        } else if (takesValue(name)) {
            if (!value) {
                if (i + 1 == args.size()) {
                    throw OptionError("--" + std::string(name) + " needs a value");
                }
                // The next argument is used as the value and skipped by the loop.
                value = args[++i];
            }
        } else {
            throw OptionError("unknown option \"" + std::string(arg) + "\" (see --help)");
        }

        // Every name reaching this chain passed isFlag or takesValue, so the branches that use
        // *value always have one.
        if (name == "help") {
            options.help = true;
        } else if (name == "version") {
            options.version = true;
        } else if (name == "ai") {
            setDriver(DriverKind::ai, arg);
        } else if (name == "idle") {
            setDriver(DriverKind::idle, arg);
        } else if (name == "random") {
            setDriver(DriverKind::random, arg);
            options.randomSeed =
                parseNumber<uint32_t>(name, *value, 0, std::numeric_limits<uint32_t>::max());
        } else if (name == "script") {
            setDriver(DriverKind::script, arg);
            if (value->empty()) throw OptionError("--script needs a file name");
            options.scriptFile = *value;
        } else if (name == "print-players") {
            options.printPlayers = true;
        } else if (name == "data") {
            if (value->empty()) throw OptionError("--data needs a folder");
            options.dataDir = *value;
        } else if (name == "ticks") {
            // Zero is accepted as a tick count.
            options.ticks =
                parseNumber<int64_t>(name, *value, 0, std::numeric_limits<int64_t>::max() - 1);
        } else if (name == "digest-every") {
            options.digestEvery =
                parseNumber<int64_t>(name, *value, 1, std::numeric_limits<int64_t>::max());
        } else if (name == "connections") {
            options.connections = parseNumber<int64_t>(name, *value, 1, 100'000);
        } else if (name == "spectators") {
            options.spectators = parseNumber<int64_t>(name, *value, 1, 100'000);
            // The spectator address must be a separate argument that follows the count and does
            // not start with "--". For example, "--spectators 5 host:9000" or "--spectators=5
            // host:9000".
            if (i + 1 == args.size() || args[i + 1].substr(0, 2) == "--")
                throw OptionError(
                    "--spectators K HOST:PORT: the relay's spectator port is missing");
            try {
                text::HostPort address = text::parseHostPort(args[++i], 0, 1);
                options.spectatorHost = address.host;
                options.spectatorPort = address.port;
            } catch (const text::HostPortError& e) {
                throw OptionError(std::string("--spectators: ") + e.what());
            }
        } else if (name == "replay") {
            if (value->empty()) throw OptionError("--replay needs a file name");
            options.replayFile = *value;
        }
    }

    // --replay excludes the address, the driver options and --connections, whatever order they
    // came in.
    if (!options.replayFile.empty()) {
        if (haveAddress) throw OptionError("--replay plays no match: no server address");
        if (haveDriver) throw OptionError("--replay replays recorded commands: no driver");
        if (options.connections > 0) throw OptionError("--replay plays no match: no --connections");
    }
    // --spectators is only valid together with --connections.
    if (options.spectators > 0 && options.connections == 0)
        throw OptionError("--spectators belongs to the load mode: give --connections too");
    return options;
}

std::string botHelpText() {
    return "Usage: brallo-bot [HOST[:PORT]] [options]\n"
           "       brallo-bot --replay FILE [--data DIR] [--digest-every K] [--ticks N]\n"
           "A client without a window: plays one match on the relay at HOST:PORT\n"
           "(default 127.0.0.1:11112), or re-simulates a match recorded by brallo-relay.\n"
           "\n"
           "  --data DIR         folder holding maps/<map>.txt (default: the working directory;\n"
           "                     for --replay the data folder of this build or installation)\n"
           "  --ai               play against the nearest other player (default)\n"
           "  --random SEED      random commands from the bot's own generator\n"
           "  --script FILE      one three-character command per line and tick, then \"___\"\n"
           "  --idle             always \"___\"\n"
           "  --ticks N          leave after N ticks (the replay: stop after tick N)\n"
           "  --digest-every K   print \"tick T digest D\" (D hexadecimal) every K ticks\n"
           "  --print-players    print each player's state beside digest lines and summary\n"
           "  --replay FILE      re-simulate a relay record offline\n"
           "  --connections C    load mode: C light clients that answer every \"GoOn\" at once\n"
           "                     (\"___\", or random with --random); ends when the first has\n"
           "                     done --ticks and prints one \"load ...\" line of tick rates\n"
           "  --spectators K HOST:PORT  load mode: K spectators on the relay's spectator port,\n"
           "                     spread over the running matches once every client plays\n"
           "  --help             this text\n"
           "  --version          the version\n"
           "\n"
           "Standard output: the digest lines and one summary line at the end:\n"
           "  summary ticks T points P0 P1 ... endState none|win|lose\n"
           "Progress and errors go to the error output. Exit status: 0 after a complete run,\n"
           "1 on a failure (the server closing the connection before --ticks were done),\n"
           "2 for a bad command line.\n";
}

}  // namespace brallo::bot
