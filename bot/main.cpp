// brallo-bot: a client without a window for matches on the relay, and the replay of records.
// Exit status 0 after a complete run, 1 on a failure, 2 for a bad command line.
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "bot/bot_options.h"
#include "bot/match_session.h"
#include "brallo/cli/cli.h"
#include "drivers.h"
#include "load/load.h"
#include "tcp_channel.h"

namespace {

// Turns the chosen kind into a driver; reading a script file can throw, and main reports that as a
// bad option with status 2.
std::unique_ptr<brallo::bot::Driver> makeDriver(const brallo::bot::BotOptions& options) {
    using brallo::bot::DriverKind;
    switch (options.driver) {
        case DriverKind::idle:
            return brallo::bot::makeIdleDriver();
        case DriverKind::random:
            return brallo::bot::makeRandomDriver(options.randomSeed);
        case DriverKind::script:
            return brallo::bot::makeScriptDriver(brallo::bot::readScriptLines(options.scriptFile));
        // The ai case falls through to the return after the switch.
        case DriverKind::ai:
            break;
    }
    return brallo::bot::makeAiDriver();
}

}  // namespace

// Failures while parsing options or building the driver exit with 2, and failures while running
// exit with 1.
int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    brallo::bot::BotOptions options;
    std::unique_ptr<brallo::bot::Driver> driver;
    try {
        options = brallo::bot::parseBotOptions(args);
        if (options.help) {
            std::cout << brallo::bot::botHelpText();
            return 0;
        }
        if (options.version) {
            std::cout << "brallo-bot " << brallo::cli::version << "\n";
            return 0;
        }
        // A replay needs no driver, so none is built for it.
        if (options.replayFile.empty()) driver = makeDriver(options);
    } catch (const std::exception& e) {
        std::cerr << "brallo-bot: " << e.what() << std::endl;
        return 2;
    }

    try {
        brallo::bot::installStopHandler();
        // Load mode comes first and chooses its own commands from options.driver, so the driver
        // built above goes unused.
        if (options.connections > 0) return brallo::bot::runLoad(options, std::cout, std::cerr);
        if (!options.replayFile.empty()) {
            return brallo::bot::replayRecord(options, std::cout, std::cerr);
        }
        // Reached only when replayFile is empty, which is when the driver was built above.
        return brallo::bot::playOnline(options, *driver, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // Flushing first puts the lines already printed, such as playOnline's summary, ahead of
        // the error message.
        std::cout.flush();
        std::cerr << "brallo-bot: " << e.what() << std::endl;
        return 1;
    }
}
