// The viewer's window: 800 by 600, the record's pictures, the loop that feeds the Viewer its
// events and time and shows a frame every 16 ms until the window is closed. Used by main.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "brallo/playback/playback.h"

namespace brallo::view {

/// Runs until the window is closed (or SIGINT/SIGTERM); key and click actions go to `actions`.
void runWindow(const playback::Playback& playback, const std::string& dataDir, int32_t player,
               std::optional<int64_t> faultTick, std::ostream& actions);

}  // namespace brallo::view
