// The bot's command line as one CLI11 table; the choice of one driver and what a replay
// excludes are checked after the parse.
#include "bot/bot_options.h"

#include <limits>
#include <optional>
#include <vector>

#include "brallo/cli/cli.h"
#include "brallo/cli/values.h"
#include "brallo/text/escape.h"
#include "brallo/text/host_port.h"
#include "brallo/text/people_text.h"

namespace brallo::bot {

namespace {

// "host", "host:port", ":port"; an empty host is the local machine, as in the client.
text::HostPort readAddress(std::string_view text) {
    try {
        return text::parseHostPort(text, 11112, 1);
    } catch (const text::HostPortError& e) {
        throw cli::BadValue(e.what());
    }
}

// The relay's spectator or status port: both parts.
text::HostPort readSpectatorAddress(std::string_view text) {
    if (text.find(':') == text.npos)
        throw cli::BadValue("expected HOST:PORT, got \"" + std::string(text) + "\"");
    try {
        return text::parseHostPort(text, 0, 1);
    } catch (const text::HostPortError& e) {
        throw cli::BadValue(e.what());
    }
}

std::string readName(std::string_view text) {
    // nameProblem returns a message only for a bad name; the rejected text is quoted through
    // escapeBytes with 64 as its limit, and the message goes to CLI11 as a bad value.
    if (auto problem = text::nameProblem(text))
        throw cli::BadValue("\"" + text::escapeBytes(text, 64) + "\": " + *problem);
    return std::string(text);
}

std::string readChat(std::string_view text) {
    // Same check as readName, using chatProblem, so a refused --say line is reported like a
    // refused --name.
    if (auto problem = text::chatProblem(text))
        throw cli::BadValue("\"" + text::escapeBytes(text, 64) + "\": " + *problem);
    return std::string(text);
}

/// What the table fills besides BotOptions: the parts checked across options.
struct Given {
    // The three addresses stay empty unless given, so parseBotOptions can tell a given address
    // from the defaults in BotOptions.
    std::optional<text::HostPort> address;
    std::optional<text::HostPort> spectatorAddress;
    std::optional<text::HostPort> statusAddress;
    // declareOptions sets these option pointers. parseBotOptions counts each one's occurrences to
    // allow at most one driver; --ai has no field of its own, because the ai driver is already the
    // default.
    CLI::Option* ai = nullptr;
    CLI::Option* random = nullptr;
    CLI::Option* script = nullptr;
    CLI::Option* idle = nullptr;
};

// Binds every option to a field of `o` or `given`; the values land there only when CLI11 parses,
// so both objects must outlive the parse.
void declareOptions(CLI::App& app, BotOptions& o, Given& given) {
    using cli::addValue;
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    cli::addHelpAndVersion(app);
    app.footer(
        "Standard output: the digest lines and one summary line at the end:\n"
        "  summary ticks T points P0 P1 ... endState none|win|lose\n"
        "Progress and errors go to the error output. Exit status: 0 after a complete run,\n"
        "1 on a failure (the server closing the connection before --ticks were done),\n"
        "2 for a bad command line.");

    // A name without dashes makes this CLI11's positional argument, so a bare HOST[:PORT] is taken
    // as the relay address.
    addValue(app, "address", "HOST[:PORT]", given.address, readAddress,
             "the relay (default 127.0.0.1:11112)");
    addValue(app, "--data", "DIR", o.dataDir, cli::nonEmpty("missing folder"),
             "folder holding maps/<map>.txt (default: the working directory; for --replay the data "
             "folder of this build or installation)");
    // Only counted: giving --ai leaves options.driver at its default.
    given.ai = app.add_flag("--ai")->description("play against the nearest other player (default)");
    given.random = addValue(app, "--random", "SEED", o.randomSeed,
                            cli::wholeNumber<uint32_t>(0, std::numeric_limits<uint32_t>::max()),
                            "random commands from the bot's own generator");
    given.script =
        addValue(app, "--script", "FILE", o.scriptFile, cli::nonEmpty("missing file name"),
                 "one three-character command per line and tick, then \"___\"");
    given.idle = app.add_flag("--idle")->description("always \"___\"");
    // The two range bounds differ: --ticks accepts 0 but stops at most - 1, while --digest-every
    // starts at 1 and goes up to most.
    addValue(app, "--ticks", "N", o.ticks, cli::wholeNumber<int64_t>(0, most - 1),
             "leave after N ticks (the replay: stop after tick N)");
    addValue(app, "--digest-every", "K", o.digestEvery, cli::wholeNumber<int64_t>(1, most),
             "print \"tick T digest D\" (D hexadecimal) every K ticks");
    app.add_flag("--print-players", o.printPlayers,
                 "print each player's state beside digest lines and summary");
    app.add_flag("--fast", o.fast,
                 "offer the fast protocol (prediction at the relay's pace); against a relay "
                 "without it, play by the game's rules");
    // In CLI11 the leading "!" makes this a negating flag, so --no-rejoin sets o.rejoin to false,
    // and leaving it out keeps the default true.
    app.add_flag("!--no-rejoin", o.rejoin,
                 "in a fast match, end when the connection breaks instead of rejoining the match "
                 "with the seat's token (tried for 60 s)");
    addValue(app, "--name", "NAME", o.name, readName,
             "with --fast: the name the others see (1 to 16 printable ASCII characters; default "
             "the login name)");
    // addValues gathers every occurrence into o.say, so each --say adds one chat line instead of
    // replacing the last.
    cli::addValues(app, "--say", "TEXT", o.say, readChat,
                   "with --fast: a chat line (up to 120 bytes of UTF-8) to say in the match; "
                   "repeatable, one line a second");
    addValue(app, "--replay", "FILE", o.replayFile, cli::nonEmpty("missing file name"),
             "re-simulate a relay record offline");
    addValue(app, "--connections", "C", o.connections, cli::wholeNumber<int64_t>(1, 100'000),
             "load mode: C light clients that answer every \"GoOn\" at once (\"___\", or random "
             "with --random); ends when the first has done --ticks and prints one \"load ...\" "
             "line of tick rates");
    addValue(app, "--spectators", "K", o.spectators, cli::wholeNumber<int64_t>(1, 100'000),
             "load mode: K spectators on the relay's spectator port (--spectator-port), spread "
             "over the running matches once every client plays");
    addValue(app, "--spectator-port", "HOST:PORT", given.spectatorAddress, readSpectatorAddress,
             "the relay's spectator port, for --spectators");
    addValue(app, "--websocket-spectators", "K", o.websocketSpectators,
             cli::wholeNumber<int64_t>(1, 100'000),
             "load mode: K browser spectators over WebSockets on the relay's status port "
             "(--status-port), spread over the running matches once every client plays");
    addValue(app, "--status-port", "HOST:PORT", given.statusAddress, readSpectatorAddress,
             "the relay's status port (brallo-relay --http), for --websocket-spectators");
}

// Both parsing and --help build the app from here and from declareOptions, so the help text always
// describes the same table that is parsed.
CLI::App makeApp() {
    return CLI::App(
        "A client without a window: plays one match on the relay at HOST:PORT\n"
        "(default 127.0.0.1:11112), or re-simulates a match recorded by brallo-relay:\n"
        "  brallo-bot --replay FILE [--data DIR] [--digest-every K] [--ticks N]",
        "brallo-bot");
}

}  // namespace

BotOptions parseBotOptions(std::span<const std::string_view> args) {
    BotOptions options;
    Given given;
    CLI::App app = makeApp();
    declareOptions(app, options, given);
    // When parseInto returns false, the options are returned as filled so far, and none of the
    // cross checks below run.
    if (!cli::parseInto(app, std::vector<std::string>(args.begin(), args.end()), options))
        return options;

    // Counted per occurrence: the same driver twice is refused too.
    std::size_t drivers =
        given.ai->count() + given.random->count() + given.script->count() + given.idle->count();
    if (drivers > 1) throw OptionError("only one of --ai, --random, --script, --idle");
    // At most one of these three holds after the check above; if none does, the driver stays
    // DriverKind::ai.
    if (given.random->count()) options.driver = DriverKind::random;
    if (given.script->count()) options.driver = DriverKind::script;
    if (given.idle->count()) options.driver = DriverKind::idle;
    if (given.address) {
        options.host = given.address->host;
        options.port = given.address->port;
    }
    // A replay file rules out everything that plays online: an address, a driver, the load mode
    // and --fast.
    if (!options.replayFile.empty()) {
        if (given.address) throw OptionError("--replay plays no match: no server address");
        if (drivers > 0) throw OptionError("--replay replays recorded commands: no driver");
        if (options.connections > 0) throw OptionError("--replay plays no match: no --connections");
        // Without a colon there is no port, so the text is refused here; unlike readAddress, the
        // parse below gets 0 where readAddress passes 11112.
        if (options.fast) throw OptionError("--replay plays no match: no --fast");
    }
    if ((options.name || !options.say.empty()) && !options.fast)
        throw OptionError("--name and --say belong to a fast match: give --fast too");
    // Both counts default to 0 and their ranges start at 1, so a count above 0 means the option
    // was given and needs --connections and its matching port.
    if (options.spectators > 0 && (options.connections == 0 || !given.spectatorAddress))
        throw OptionError(
            "--spectators belongs to the load mode: give --connections and "
            "--spectator-port too");
    if (options.websocketSpectators > 0 && (options.connections == 0 || !given.statusAddress))
        throw OptionError(
            "--websocket-spectators belongs to the load mode: give --connections and "
            "--status-port too");
    // The addresses are copied only after every check has passed, so a refused command line never
    // reaches this point.
    if (given.statusAddress) {
        options.statusHost = given.statusAddress->host;
        options.statusPort = given.statusAddress->port;
    }
    if (given.spectatorAddress) {
        options.spectatorHost = given.spectatorAddress->host;
        options.spectatorPort = given.spectatorAddress->port;
    }
    return options;
}

std::string botHelpText() {
    // declareOptions needs objects to bind to; this BotOptions and Given are thrown away, since
    // only the help text is wanted.
    BotOptions unused;
    Given given;
    CLI::App app = makeApp();
    declareOptions(app, unused, given);
    return app.help();
}

}  // namespace brallo::bot
