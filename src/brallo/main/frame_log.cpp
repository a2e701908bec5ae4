#include "brallo/main/frame_log.h"

#include <stdexcept>

#include "brallo/draw/window.h"

namespace brallo {

FrameLog::FrameLog(const std::string& path)
    : out_(path, std::ios::binary | std::ios::trunc), path_(path) {
    if (!out_) throw std::runtime_error("--frame-log: cannot write \"" + path + "\"");
}

void FrameLog::frame(int64_t nowUs, const fast::MatchStats& stats, const game::World& drawn,
                     std::string_view command) {
    const game::Player& me = ownPlayer(drawn);
    out_ << "frame " << nowUs << " present " << stats.presentTick << " confirmed "
         << stats.confirmedTick << " pos " << me.pos.x << ' ' << me.pos.y << " command " << command
         << '\n';
    // Readers follow the file while the match runs; a line a frame is a small write.
    out_.flush();
    if (!out_) throw std::runtime_error("--frame-log: cannot write \"" + path_ + "\"");
}

}  // namespace brallo
