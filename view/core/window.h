// The viewer's window: 800 by 600, the record's pictures, the loop that feeds the Viewer its
// events and time (and, watching live, the stream's new ticks) and shows a frame every 16 ms
// until the window is closed. Used by main.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "brallo/playback/playback.h"

namespace brallo::view {

class LiveMatch;

/// Runs until the window is closed (or SIGINT/SIGTERM); key and click actions go to `actions`.
void runWindow(const playback::Playback& playback, const std::string& dataDir, int32_t player,
               std::optional<int64_t> faultTick, std::ostream& actions);

/// The same window for a live match: the stream is read between frames and the view keeps up
/// with it. Its end prints "end T" to `actions`; a fault prints its line to `errors` and marks
/// the timeline, and the window stays open on what arrived.
void runLiveWindow(LiveMatch& live, const std::string& dataDir, int32_t player,
                   std::ostream& actions, std::ostream& errors);

}  // namespace brallo::view
