// brallo-find: lists the relays on the LAN that answer within a second, e.g.
//   brallo-find            one line per relay, for people
//   brallo-find --list     one tab-separated line per relay, for scripts
//   brallo-find --pick     the list on the error output, then the chosen relay's ADDRESS:PORT on
//                          the standard output (the only one without asking): ./play --join and
//                          brallo-play without an address use it
// Exit status 0 when a relay answered (and, with --pick, one was chosen), 1 when none did or
// none was chosen, 2 for a bad command line.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "brallo/cli/cli.h"
#include "brallo/cli/values.h"
#include "finder.h"

namespace {

// "1" to "count", or nothing.
std::optional<std::size_t> readChoice(const std::string& line, std::size_t count) {
    if (line.empty() || line.size() > 4 || line.find_first_not_of("0123456789") != line.npos)
        return std::nullopt;
    std::size_t value = std::stoul(line);
    if (value < 1 || value > count) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brallo;
    find::SearchSettings settings;
    std::vector<std::string> targets;
    bool list = false;
    bool pick = false;
    CLI::App app(
        "Lists the Brallo relays on the LAN: asks by UDP broadcast and shows those that "
        "answer within a second.",
        "brallo-find");
    cli::addHelpAndVersion(app);
    cli::addValue(app, "--port", "N", settings.port, cli::wholeNumber<std::uint16_t>(1, 65535),
                  "UDP port the relays answer on (default 11112)");
    cli::addValues(app, "--to", "ADDR", targets, cli::nonEmpty("missing address"),
                   "send the query to this IPv4 address instead (give it several times); the "
                   "default is 255.255.255.255 and 127.255.255.255");
    cli::addValue(app, "--wait", "S", settings.wait, cli::seconds(std::chrono::milliseconds(1)),
                  "seconds to wait for answers (default 1)");
    app.add_flag("--list", list,
                 "one tab-separated line per relay: ADDRESS:PORT, players per "
                 "match, players waiting, matches running, map, name");
    app.add_flag("--pick", pick,
                 "print the chosen relay's ADDRESS:PORT (asks on the standard "
                 "input when several answered)");
    if (auto status = cli::parse(app, argc, argv)) return *status;
    if (list && pick) {
        std::cerr << "brallo-find: --list and --pick exclude each other\n";
        return 2;
    }
    if (!targets.empty()) settings.targets = targets;

    find::SearchResult found;
    try {
        found = find::search(settings);
    } catch (const std::exception& e) {
        std::cerr << "brallo-find: " << e.what() << "\n";
        return 1;
    }
    if (found.relays.empty()) {
        auto ms = settings.wait.count();
        std::cerr << "brallo-find: no relay answered within "
                  << (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                     : std::to_string(ms) + " ms")
                  << " on UDP port " << settings.port
                  << ": start one (./play --host), or join one by its address (HOST[:PORT])\n";
        return 1;
    }
    if (list) {
        for (const auto& relay : found.relays) std::cout << find::listLine(relay) << "\n";
        return 0;
    }
    if (!pick) {
        for (const auto& relay : found.relays) std::cout << find::humanLine(relay) << "\n";
        return 0;
    }
    const auto& relays = found.relays;
    std::size_t chosen = 1;
    if (relays.size() == 1) {
        std::cerr << "found " << find::humanLine(relays[0]) << "\n";
    } else {
        std::cerr << relays.size() << " relays answered:\n";
        for (std::size_t i = 0; i < relays.size(); ++i)
            std::cerr << "  " << i + 1 << ". " << find::humanLine(relays[i]) << "\n";
        while (true) {
            std::cerr << "join which one (1-" << relays.size() << ")? " << std::flush;
            std::string line;
            if (!std::getline(std::cin, line)) {
                std::cerr << "\nbrallo-find: no relay chosen\n";
                return 1;
            }
            if (auto choice = readChoice(line, relays.size())) {
                chosen = *choice;
                break;
            }
        }
    }
    const auto& relay = relays[chosen - 1];
    std::cout << relay.address << ":" << relay.port << std::endl;
    return 0;
}
