// Export without a display: frames of a recorded match drawn by SDL's software renderer, written
// as PNG pictures and/or handed to the ffmpeg program as a video. Used by the viewer's main, the
// tests and the benchmarks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "brallo/playback/playback.h"
#include "view/core/view_options.h"

namespace brallo::view {

/// "frame-000012-tick-000120-player-1.png": the frame number from 0, its tick, the player.
std::string frameFileName(int64_t frame, int64_t tick, int32_t player);

/// The ffmpeg program on the PATH; empty when it is not installed.
std::string findFfmpeg();

/// Draws the ticks options.from, from + every, ... up to options.to (or the last tick) following
/// options.player, into options.framesDir and/or options.video. Progress goes to `log`.
/// Returns the number of frames. Throws with a clear message when a picture, the folder or
/// ffmpeg fails, or --video is asked for without ffmpeg.
int64_t exportFrames(const playback::Playback& playback, const ViewOptions& options,
                     std::ostream& log);

}  // namespace brallo::view
