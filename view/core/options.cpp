/*
 * Parses the viewer's command line into ViewOptions with CLI11, turning parse errors and a help
 * request into OptionError, checking the tick range and filling the data folder default.
 */
#include "view/core/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "brallo/content/data_folder.h"

namespace brallo::view {

ViewOptions parseOptions(const std::vector<std::string>& args, bool& help) {
    ViewOptions options;
    CLI::App app{
        "Watches a brallo-relay record in a window, or exports it as PNG pictures or a "
        "video.",
        "brallo-view"};
    app.add_option("RECORD", options.record, "the record file (relay --record)")->required();
    app.add_option("--data", options.dataDir,
                   "the data folder with maps/ and the pictures (default: the bundled one)");
    app.add_option("--player", options.player, "the player to follow first, from 0")
        ->check(CLI::Range(0, 4095));
    app.add_option("--frames", options.framesDir, "export: write PNG pictures into this folder");
    app.add_option("--video", options.video, "export: write a video through ffmpeg (.mp4)");
    app.add_option("--from", options.from, "export: the first tick")->check(CLI::NonNegativeNumber);
    app.add_option("--to", options.to, "export: the last tick (default: the record's last)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--every", options.every, "export: one picture every K ticks")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    app.add_option("--snapshot-every", options.snapshotEvery,
                   "ticks between the kept copies of the world that seeking starts from")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));

    // CLI11's parse of a vector takes the arguments in reverse order, the last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    help = false;
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // help tells the caller that the OptionError carries the help text rather than a
        // complaint.
        help = true;
        throw OptionError(app.help());
    } catch (const CLI::ParseError& e) {
        throw OptionError(e.what());
    }
    // Each bound is checked on its own above; their order is checked here, so --from 50 --to 20 is
    // refused.
    if (options.to && *options.to < options.from) {
        throw OptionError("--to " + std::to_string(*options.to) + " is before --from " +
                          std::to_string(options.from));
    }
    // An empty --data stands for the bundled data folder.
    if (options.dataDir.empty()) options.dataDir = defaultDataFolder().string();
    return options;
}

}  // namespace brallo::view
