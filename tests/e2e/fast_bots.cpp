/*
 * Runs brallo-bot in fast mode as child processes and checks their digest lines against a relay's
 * record. fastBot builds one bot's command line and its output files. seatAiBots starts AI bots
 * one at a time, using the relay's log to confirm each one's seat. expectRecordedDigests turns the
 * record's digests into the same text the bots print and compares each bot's lines with them. Call
 * seatAiBots first, let the bots finish, then pass their outputs and the record's path to
 * expectRecordedDigests.
 */
#include "fast_bots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "brallo/record/record.h"

namespace brallo::e2e {

std::unique_ptr<Process> fastBot(const ScratchDir& dir, const std::string& name,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
    Process::Launch launch;
    // The fixed options come first and the caller's `args` follow, so a server address in `args`
    // lands after --data.
    launch.argv = {botPath(), "--fast", "--data", dataDir()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = env;
    launch.outPath = dir.file(name + ".out");
    launch.errPath = dir.file(name + ".err");
    return std::make_unique<Process>(launch);
}

namespace {

/// "tick T digest D" lines, as the bots print them, from the digest lines of the record at `path`.
std::vector<std::string> recordDigests(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const record::Recording record = record::readRecordingUpToCut(in);
    std::vector<std::string> lines;
    for (const auto& d : record.digests) {
        char hex[17];
        // Prints the digest as 16 zero-padded hex digits, so 255 becomes "00000000000000ff". The
        // buffer holds those 16 digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.digest));
        lines.push_back("tick " + std::to_string(d.tick) + " digest " + hex);
    }
    return lines;
}

}  // namespace

std::vector<std::unique_ptr<Process>> seatAiBots(const ScratchDir& dir,
                                                 const support::RelayProcess& relay,
                                                 const std::vector<std::uint16_t>& ports,
                                                 std::int64_t ticks) {
    std::vector<std::unique_ptr<Process>> bots;
    // Bot i starts only after bot i-1 is seated, so the join order, and so the player number,
    // follows the index.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        bots.push_back(fastBot(dir, "bot" + std::to_string(i),
                               {"127.0.0.1:" + std::to_string(ports[i]), "--ai", "--ticks",
                                std::to_string(ticks), "--digest-every", "50"}));
        const std::string joined = "as player " + std::to_string(i);
        // Looks in the relay log for "as player i", for example "as player 2" for the third bot.
        if (!waitUntil([&] { return relay.log().find(joined) != std::string::npos; }, 10s)) {
            ADD_FAILURE() << "bot " << i << " was not seated: " << relay.log();
            // An empty vector tells the caller the seating failed; the bots started so far are
            // dropped with `bots`.
            return {};
        }
    }
    return bots;
}

void expectRecordedDigests(const std::string& recordPath, std::int64_t ticks,
                           const std::vector<std::string>& outs) {
    auto expected = recordDigests(recordPath);
    // Bots print a digest every 50 ticks, so 600 ticks give 12 lines. The record must hold at
    // least that many, and resize drops any later record digests.
    ASSERT_GE(expected.size(), static_cast<std::size_t>(ticks / 50));
    expected.resize(static_cast<std::size_t>(ticks / 50));
    // Each bot's "tick " lines must equal the expected list exactly, in the same order.
    for (std::size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(linesStarting(outs[i], "tick "), expected) << "bot " << i;
}

}  // namespace brallo::e2e
