/*
 * Draws a recorded match frame by frame without a display and hands each frame to PNG files, an
 * ffmpeg video, or both. exportFrames checks the options and builds a Canvas, an off-screen SDL
 * surface with its software renderer and the match's textures. It then steps one playback state
 * from the first tick to the last by the chosen stride, drawing each tick. Each drawn surface is
 * copied into a bounded queue that PngWriters' threads drain into files, and/or streamed row by
 * row into a VideoPipe's ffmpeg process. Both outputs are finished after the last frame, so their
 * failures surface as exceptions before the summary is logged.
 */
#include "view/core/export.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brallo/draw/pictures.h"
#include "view/core/frame.h"
#include "view/core/png.h"

namespace brallo::view {

namespace {

// Left-pads with zeros to six digits so file names sort in frame order: 12 gives "000012", and a
// value of seven or more digits is returned unchanged.
std::string padded(int64_t value) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// The software renderer over an 800 by 600 surface with the match's pictures: no window, no
// video driver.
class Canvas {
  public:
    explicit Canvas(const std::string& dataDir, const std::string& mapName) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface_ == nullptr) throw std::runtime_error(SDL_GetError());
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        if (renderer_ == nullptr) {
            SDL_FreeSurface(surface_);
            throw std::runtime_error(SDL_GetError());
        }
        // Appends a slash unless the folder already ends in one or is empty, so the picture loader
        // can join file names straight on.
        const std::string folder =
            dataDir.empty() || dataDir.back() == '/' ? dataDir : dataDir + "/";
        // A partly loaded set of textures is released before the error goes on, since the
        // destructor does not run for a constructor that throws.
        try {
            loadPictures(renderer_, folder, mapName, textures_);
        } catch (...) {
            release();
            throw;
        }
    }
    ~Canvas() { release(); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    SDL_Renderer* renderer() const { return renderer_; }
    const Textures& textures() const { return textures_; }
    // Flushes the renderer's queued drawing so the returned pixels hold the whole frame just
    // drawn.
    const SDL_Surface& surface() {
        SDL_RenderFlush(renderer_);
        return *surface_;
    }

  private:
    // Destroys the textures before the renderer that made them, then the surface the renderer
    // draws on; textures never loaded are null and skipped.
    void release() {
        for (SDL_Texture* t :
             {textures_.foreground, textures_.parallax2, textures_.parallax5, textures_.lookLeft,
              textures_.lookRight, textures_.win, textures_.lose}) {
            if (t != nullptr) SDL_DestroyTexture(t);
        }
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(surface_);
    }

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    Textures textures_;
};

// PNG encoding is most of an export's work: it runs on one thread per core while the caller
// draws the next frames. At most a few frames wait, so memory stays bounded.
class PngWriters {
  public:
    PngWriters() {
        // hardware_concurrency may report 0, so at least one worker is started.
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    // Workers return only once the queue is empty, so jobs still queued are written before the
    // threads are joined, even when the export is unwinding from an error.
    ~PngWriters() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    PngWriters(const PngWriters&) = delete;
    PngWriters& operator=(const PngWriters&) = delete;

    /// Queues a copy of the surface's pixels for `path`; waits while the queue is full. Throws
    /// the first failure of a worker.
    void write(std::string path, const SDL_Surface& surface) {
        // The pixels are copied so the caller may draw the next frame into the same surface at
        // once; each job holds h times pitch bytes, 1,920,000 for 600 rows of 3200.
        Job job{std::move(path), surface.w, surface.h, surface.pitch, {}};
        const auto* pixels = static_cast<const uint8_t*>(surface.pixels);
        job.pixels.assign(pixels, pixels + static_cast<std::ptrdiff_t>(surface.h) * surface.pitch);
        std::unique_lock lock(mutex_);
        // The queue holds at most two jobs per worker, so 8 workers leave at most 16 frames of
        // about 1.9 MB queued; a failure already recorded ends the wait so the caller stops
        // drawing.
        room_.wait(lock, [&] { return jobs_.size() < 2 * workers_.size() || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }
    /// Waits until every queued picture is written; throws the first failure.
    void finish() {
        std::unique_lock lock(mutex_);
        // busy_ counts jobs taken off the queue but not yet written, so an empty queue alone does
        // not mean every file is done.
        room_.wait(lock, [&] { return (jobs_.empty() && busy_ == 0) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    struct Job {
        std::string path;
        int w, h, pitch;
        std::vector<uint8_t> pixels;
    };

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            // Keeps taking jobs while any remain, even after closing_ is set; it returns only when
            // closing and the queue is empty.
            wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            // A slot has opened, which wakes a write waiting for room.
            room_.notify_all();
            // The encoding runs unlocked so the workers and the drawing caller proceed in
            // parallel.
            lock.unlock();
            std::exception_ptr failed;
            try {
                writePng(job.path, job.pixels.data(), job.w, job.h, job.pitch);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            --busy_;
            // Only the first failure is kept; later jobs are still written, but write and finish
            // rethrow that one.
            if (failed && !failure_) failure_ = failed;
            // Wakes finish, which waits for busy_ to reach zero, and any write waiting for room or
            // a failure.
            room_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<Job> jobs_;
    int busy_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

// ffmpeg reading raw frames on its standard input.
class VideoPipe {
  public:
    VideoPipe(const std::string& ffmpeg, const std::string& out, int64_t every) {
        // 62.5 ticks a second, one frame every `every` ticks.
        const std::string rate = "125/" + std::to_string(2 * every);
        // ffmpeg reads bgra, the memory order of the surface's ARGB8888 pixels, at 800x600; with
        // every 4 the rate is "125/8", 15.625 frames a second. The command runs through the shell,
        // so both paths are quoted.
        const std::string command = quote(ffmpeg) +
                                    " -hide_banner -loglevel error -y -f rawvideo -pixel_format "
                                    "bgra -video_size 800x600 -framerate " +
                                    rate + " -i - -pix_fmt yuv420p " + quote(out);
        pipe_ = popen(command.c_str(), "w");
        if (pipe_ == nullptr) throw std::runtime_error("Cannot start ffmpeg");
    }
    ~VideoPipe() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    VideoPipe(const VideoPipe&) = delete;
    VideoPipe& operator=(const VideoPipe&) = delete;

    void frame(const SDL_Surface& s) {
        // Writes w times 4 bytes of each row and leaves out any padding up to the pitch, since
        // rawvideo input is tightly packed.
        for (int y = 0; y < s.h; ++y) {
            const auto* row =
                static_cast<const char*>(s.pixels) + static_cast<std::ptrdiff_t>(y) * s.pitch;
            if (std::fwrite(row, 4, static_cast<std::size_t>(s.w), pipe_) !=
                static_cast<std::size_t>(s.w)) {
                throw std::runtime_error("ffmpeg stopped taking frames");
            }
        }
    }
    void finish(const std::string& out) {
        // pclose waits for ffmpeg to exit, and a nonzero status means the video was not written;
        // pipe_ is cleared so the destructor does not close it again.
        const int status = pclose(pipe_);
        pipe_ = nullptr;
        if (status != 0) throw std::runtime_error("ffmpeg could not write \"" + out + "\"");
    }

  private:
    // Wraps the text in single quotes for the shell and turns each quote inside into '\'', so it's
    // becomes 'it'\''s'.
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    std::FILE* pipe_ = nullptr;
};

}  // namespace

std::string frameFileName(int64_t frame, int64_t tick, int32_t player) {
    return "frame-" + padded(frame) + "-tick-" + padded(tick) + "-player-" +
           std::to_string(player) + ".png";
}

// Returns the first PATH entry holding an executable ffmpeg; an unset PATH falls back to
// /usr/bin:/bin. With PATH "a::b", start runs 0, 2, 3, 5: "a" is tried, the empty entry is
// skipped, "b" is tried, and 5 passes the length 4.
std::string findFfmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/ffmpeg";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = colon + 1;
    }
    return "";
}

int64_t exportFrames(const playback::Playback& playback, const ViewOptions& options,
                     std::ostream& log) {
    // The player is checked against the record before anything is created, so a wrong --player
    // leaves no folder or file behind.
    if (options.player >= playback.players()) {
        throw std::runtime_error("--player " + std::to_string(options.player) +
                                 ": the record has players 0 to " +
                                 std::to_string(playback.players() - 1));
    }
    std::unique_ptr<VideoPipe> video;
    // ffmpeg is looked up before the folder and canvas are made, so a missing program fails first;
    // the VideoPipe itself starts only after the pictures have loaded.
    if (options.video) {
        const std::string ffmpeg = findFfmpeg();
        if (ffmpeg.empty()) {
            throw std::runtime_error(
                "--video needs the ffmpeg program, which is not installed (Debian: apt-get "
                "install ffmpeg); --frames DIR writes the PNG pictures without it");
        }
    }
    if (options.framesDir) std::filesystem::create_directories(*options.framesDir);
    Canvas canvas(options.dataDir, playback.mapName());
    if (options.video)
        video = std::make_unique<VideoPipe>(findFfmpeg(), *options.video, options.every);

    // --to is clamped to the record's end; without it the export runs to the last tick.
    const int64_t last = std::min(options.to.value_or(playback.lastTick()), playback.lastTick());
    if (options.from > last) {
        throw std::runtime_error("--from " + std::to_string(options.from) +
                                 " is after the record's last tick " + std::to_string(last));
    }
    std::optional<PngWriters> writers;
    if (options.framesDir) writers.emplace();
    // The state is built once at the first tick and afterwards only moved forward by advance, one
    // stride at a time.
    playback::State state = playback.at(options.from);
    int64_t frame = 0;
    // With from 10, every 4 and last 20, ticks 10, 14 and 18 are drawn and 3 is returned, since 22
    // passes the last tick. A tick lasts 16 ms, so tick 100 is drawn with the clock at 1600.
    for (int64_t tick = options.from; tick <= last; tick += options.every, ++frame) {
        playback.advance(state, tick);
        // The blink of a bar one point short of winning follows the match's own clock here, so
        // an export is the same every time.
        drawFrame(canvas.renderer(), playback, state, options.player, canvas.textures(),
                  static_cast<uint32_t>(tick * 16));
        const SDL_Surface& surface = canvas.surface();
        if (options.framesDir) {
            const std::string path = (std::filesystem::path(*options.framesDir) /
                                      frameFileName(frame, tick, options.player))
                                         .string();
            writers->write(path, surface);
        }
        if (video) video->frame(surface);
    }
    // The pictures are all written and ffmpeg has exited before the count is logged; otherwise
    // finish throws the first failure instead.
    if (writers) writers->finish();
    if (video) video->finish(*options.video);
    log << "Exported " << frame << " frames of ticks " << options.from << " to " << last
        << " following player " << options.player << std::endl;
    return frame;
}

}  // namespace brallo::view
