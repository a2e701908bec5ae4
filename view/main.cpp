// brallo-view: watches a relay record, or a match live from a relay's spectator port, in a
// window, following one player as its client showed the match, or exports it as PNG pictures
// or a video without a display.
#include <iostream>
#include <vector>

#include "brallo/playback/playback.h"
#include "brallo/playback/record_file.h"
#include "view/core/export.h"
#include "view/core/live.h"
#include "view/core/view_options.h"
#include "view/core/window.h"

namespace {

using namespace brallo;

bool checkPlayer(const view::ViewOptions& options, const playback::Playback& playback) {
    if (options.player < playback.players()) return true;
    std::cerr << "--player " << options.player << ": the match has players 0 to "
              << playback.players() - 1 << std::endl;
    return false;
}

int watchRecord(const view::ViewOptions& options) {
    playback::RecordFile file = playback::readRecordPath(options.record);
    // A damaged or cut-short record still shows up to its last good tick.
    if (file.problem) std::cerr << "brallo-view: " << *file.problem << std::endl;
    playback::Playback playback(file.record, options.dataDir, options.snapshotEvery);
    if (playback.problem()) std::cerr << "brallo-view: " << *playback.problem() << std::endl;
    std::optional<int64_t> faultTick;
    if ((file.problem && !file.record.finished) || playback.problem()) {
        faultTick = playback.lastTick();
    }
    if (!checkPlayer(options, playback)) return 2;
    if (options.exporting()) {
        view::exportFrames(playback, options, std::cerr);
        // Frames up to the fault are written, but a script must not take them for the match:
        // a record whose play disagrees with it (a digest, the result) fails the export.
        if (playback.problem()) return 1;
    } else {
        view::runWindow(playback, options.dataDir, options.player, faultTick, std::cout);
    }
    return 0;
}

int watchLive(const view::ViewOptions& options) {
    view::LiveSource source;
    source.host = *options.liveHost;
    source.port = options.livePort;
    source.match = options.match;
    view::LiveMatch live(source, options.dataDir, options.snapshotEvery, std::cout);
    if (!checkPlayer(options, live.playback())) return 2;
    if (!options.headless && !options.exporting()) {
        view::runLiveWindow(live, options.dataDir, options.player, std::cout, std::cerr);
        return 0;
    }
    // Without a window the stream is read to its end (or its fault) first.
    if (options.headless) live.reportTo(&std::cout);
    while (!live.over()) live.update(std::chrono::milliseconds(100));
    if (live.fault()) {
        std::cerr << "brallo-view: " << *live.fault() << std::endl;
        return 1;
    }
    if (options.exporting()) view::exportFrames(live.playback(), options, std::cerr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    view::ViewOptions options;
    try {
        bool help = false;
        try {
            options = view::parseOptions(std::vector<std::string>(argv + 1, argv + argc), help);
        } catch (const view::OptionError& e) {
            (help ? std::cout : std::cerr) << e.what() << std::endl;
            return help ? 0 : 2;
        }
        return options.liveHost ? watchLive(options) : watchRecord(options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
