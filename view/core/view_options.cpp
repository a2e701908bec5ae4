/*
 * Builds the viewer's options from the arguments with CLI11, and most options write straight into
 * a ViewOptions field. After parsing, it checks the rules CLI11 cannot express: a record or a live
 * match, options that only apply live, headless against export, and the order of --from and --to.
 * It then fills in the default data folder. Every refusal, and also help and version, leaves
 * through OptionError, so the caller has a single exit path; the `help` flag tells it which
 * messages go to standard output with status 0.
 */
#include "view/core/view_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "brallo/cli/cli.h"
#include "brallo/content/data_folder.h"
#include "brallo/spectate/spectator.h"
#include "brallo/text/host_port.h"

namespace brallo::view {

ViewOptions parseOptions(const std::vector<std::string>& args, bool& help) {
    ViewOptions options;
    CLI::App app{
        "Watches a brallo-relay record, or a match live from a relay's spectator port, in a "
        "window, or exports it as PNG pictures or a video.",
        "brallo-view"};
    cli::addVersion(app);
    app.add_option("RECORD", options.record, "the record file (relay --record)");
    // --live is read into a local string and only split into host and port after parsing, so a
    // HostPortError can be reported as an OptionError naming the option.
    std::string live;
    app.add_option("--live", live,
                   "watch a match as it is played: a relay's spectator port HOST[:PORT] "
                   "(default port " +
                       std::to_string(spectate::defaultSpectatorPort) + ")");
    app.add_option("--match", options.match,
                   "live: the match number to watch (default: the lowest; the list is printed)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--headless", options.headless,
                 "live: no window; play the stream to its end, print every digest and result "
                 "verified, exit 1 on a fault");
    app.add_option("--data", options.dataDir,
                   "the data folder with maps/ and the pictures (default: the bundled one)");
    app.add_option("--player", options.player, "the player to follow first, from 0")
        ->check(CLI::Range(0, 4095));
    app.add_option("--frames", options.framesDir, "export: write PNG pictures into this folder");
    app.add_option("--video", options.video, "export: write a video through ffmpeg (.mp4)");
    app.add_option("--from", options.from, "export: the first tick")->check(CLI::NonNegativeNumber);
    app.add_option("--to", options.to, "export: the last tick (default: the record's last)")
        ->check(CLI::NonNegativeNumber);
    // The step must be at least one tick: --every 0 is refused here.
    app.add_option("--every", options.every, "export: one picture every K ticks")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    app.add_option("--snapshot-every", options.snapshotEvery,
                   "ticks between the kept copies of the world that seeking starts from")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));

    // Set first, so a refusal further down is reported as an error even if the caller's variable
    // held true.
    help = false;
    switch (cli::parseOrThrow(app, args, cli::Reading::plain)) {
        case cli::Asked::run:
            break;
        case cli::Asked::help:
            help = true;
            throw OptionError(app.help());
        case cli::Asked::version:
            help = true;  // printed on the standard output, status 0, like the help
            throw OptionError(cli::versionText(app));
    }
    if (!live.empty()) {
        try {
            const text::HostPort where =
                text::parseHostPort(live, spectate::defaultSpectatorPort, 1);
            options.liveHost = where.host;
            options.livePort = where.port;
        } catch (const text::HostPortError& e) {
            throw OptionError(std::string("--live: ") + e.what());
        }
    }
    // Exactly one source is allowed: no RECORD and no --live gives true == true, and both given
    // gives false == false, and either case is refused.
    if (options.record.empty() == live.empty())
        throw OptionError("give a record file or --live HOST[:PORT] (one of them)");
    // options.match is an optional, so --match 0 still counts as given.
    if (live.empty() && (options.match || options.headless))
        throw OptionError("--match and --headless are for --live");
    if (options.headless && options.exporting())
        throw OptionError("--headless and an export (--frames, --video) do not go together");
    // Only checked when --to is given: --from 100 --to 50 is refused, while --from 100 --to 100
    // passes.
    if (options.to && *options.to < options.from) {
        throw OptionError("--to " + std::to_string(*options.to) + " is before --from " +
                          std::to_string(options.from));
    }
    // The default folder is filled in only after all checks have passed.
    if (options.dataDir.empty()) options.dataDir = defaultDataFolder().string();
    return options;
}

}  // namespace brallo::view
