// brallo-view: watches a relay record in a window, following one player as its client showed
// the match, or exports it as PNG pictures or a video without a display.
#include <iostream>
#include <vector>

#include "brallo/playback/playback.h"
#include "brallo/playback/record_file.h"
#include "view/core/export.h"
#include "view/core/options.h"
#include "view/core/window.h"

int main(int argc, char** argv) {
    using namespace brallo;
    view::ViewOptions options;
    try {
        bool help = false;
        try {
            options = view::parseOptions(std::vector<std::string>(argv + 1, argv + argc), help);
        } catch (const view::OptionError& e) {
            (help ? std::cout : std::cerr) << e.what() << std::endl;
            return help ? 0 : 2;
        }
        playback::RecordFile file =
            playback::readRecordFile(playback::readWholeFile(options.record));
        // A damaged or cut-short record still shows up to its last good tick.
        if (file.problem) std::cerr << "brallo-view: " << *file.problem << std::endl;
        playback::Playback playback(file.record, options.dataDir, options.snapshotEvery);
        if (playback.problem()) std::cerr << "brallo-view: " << *playback.problem() << std::endl;
        std::optional<int64_t> faultTick;
        if ((file.problem && !file.record.finished) || playback.problem()) {
            faultTick = playback.lastTick();
        }
        if (options.player >= playback.players()) {
            std::cerr << "--player " << options.player << ": the record has players 0 to "
                      << playback.players() - 1 << std::endl;
            return 2;
        }
        if (options.exporting()) {
            view::exportFrames(playback, options, std::cerr);
        } else {
            view::runWindow(playback, options.dataDir, options.player, faultTick, std::cout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
