// Export without a display: the frames asked for (from, to, every, player) are written with the
// tick and player in their names, decode, and hold the frame the viewer draws; the program's
// clear lines for ffmpeg missing and for bad records.
#include "view/core/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "brallo/draw/pictures.h"
#include "match.h"
#include "process.h"
#include "view/core/frame.h"
#include "view/core/png.h"

namespace brallo {
namespace {

namespace fs = std::filesystem;

// Each Scratch owns a fresh directory under the system temp directory, named by process id and a
// per-process counter so that several in one test, or tests running in parallel processes, do not
// collide.
class Scratch {
  public:
    Scratch() {
        static int n = 0;
        dir_ = fs::temp_directory_path() /
               ("brallo-view-" + std::to_string(getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir_);
    }
    ~Scratch() {
        // The error_code overload keeps the destructor from throwing if the removal fails.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }

  private:
    fs::path dir_;
};

// Only file names are kept, in sorted order, so comparisons ignore the directory path and the
// listing order.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

TEST(Export, WritesTheFramesAskedForAndTheyHoldTheViewersPicture) {
    // The record has three players and runs to tick 600, which the tail checks below rely on.
    const std::string text = viewtest::aiRecord(3, 600, 5);
    const record::Recording record = viewtest::parse(text);
    playback::Playback playback(record, viewtest::dataDir);
    Scratch scratch;
    view::ViewOptions options;
    options.dataDir = viewtest::dataDir;
    options.framesDir = (scratch / "frames").string();
    options.player = 2;
    options.from = 100;
    options.to = 130;
    options.every = 10;
    std::ostringstream log;
    // From 100 to 130 every 10 gives ticks 100, 110, 120 and 130, four frames with the end
    // included; each name carries a running frame index and the tick, both six digits, and the
    // player.
    EXPECT_EQ(view::exportFrames(playback, options, log), 4);
    EXPECT_EQ(
        filesIn(scratch / "frames"),
        (std::set<std::string>{
            "frame-000000-tick-000100-player-2.png", "frame-000001-tick-000110-player-2.png",
            "frame-000002-tick-000120-player-2.png", "frame-000003-tick-000130-player-2.png"}));

    // The picture of tick 120 is the viewer's frame of tick 120 following player 2.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
    // The reference picture is drawn on an 800 by 600 ARGB8888 software surface, the size of the
    // exported PNG, so the two compare pixel for pixel.
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    Textures textures;
    loadPictures(renderer, viewtest::dataDir + "/", "map1", textures);
    playback::State state = playback.at(120);
    // The last argument is tick 120 times 16, the same unit in which Viewer::pass(160) advances
    // ten ticks.
    view::drawFrame(renderer, playback, state, 2, textures, 120 * 16);
    // The flush moves the software renderer's pending draws into surface->pixels before they are
    // read.
    SDL_RenderFlush(renderer);
    const view::RgbImage image =
        view::readPng((scratch / "frames" / "frame-000002-tick-000120-player-2.png").string());
    ASSERT_EQ(image.width, 800);
    ASSERT_EQ(image.height, 600);
    std::size_t differing = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            uint32_t p;
            // memcpy reads the 32-bit pixel without assuming alignment; rows step by pitch, which
            // may be more than 800 * 4 bytes.
            std::memcpy(
                &p, static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
            const uint8_t* rgb =
                &image.rgb[(static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)) * 3];
            // In ARGB8888 red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; alpha is
            // ignored because the PNG holds three bytes per pixel, row-major.
            differing +=
                rgb[0] != uint8_t(p >> 16) || rgb[1] != uint8_t(p >> 8) || rgb[2] != uint8_t(p);
        }
    }
    EXPECT_EQ(differing, 0u);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);

    // The end of the record bounds --to; a --from past it is refused.
    options.framesDir = (scratch / "tail").string();
    options.from = 590;
    options.to = 5000;
    options.every = 7;
    // From 590 every 7 gives 590 and 597; 604 would lie past the last tick 600, so --to 5000 is
    // cut at the record's end.
    EXPECT_EQ(view::exportFrames(playback, options, log), 2);  // ticks 590 and 597
    options.from = 601;
    // 601 is past the last tick, so there is no frame to write and the export throws.
    EXPECT_THROW(view::exportFrames(playback, options, log), std::runtime_error);
}

TEST(Export, AFileThatIsNotAPngIsRefusedWithItsName) {
    Scratch scratch;
    // The file begins like a PNG and then holds plain text, so readPng must get past the opening
    // bytes before it fails and names the file.
    const std::string path = scratch.write("bad.png", "\x89PNG\r\n\x1a\nnot really");
    try {
        view::readPng(path);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.png"), std::string::npos) << e.what();
    }
}

// The program itself: status and the one line on the error output.
struct Outcome {
    int status;
    std::string err;
};

// The viewer runs as a child process with the given environment; a child not done within 60
// seconds is killed and reported with status -1.
Outcome runView(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {BRALLO_VIEW_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    support::Process process(argv, ".", env);
    const auto status = process.wait(std::chrono::seconds(60));
    if (!status) process.signal(SIGKILL);
    return {status.value_or(-1), process.err()};
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ViewProgram, BadRecordsGiveOneClearLineAndShowWhatTheyCan) {
    Scratch scratch;
    const std::string whole = viewtest::aiRecord(2, 300, 3);
    const std::string cut =
        scratch.write("cut.txt", whole.substr(0, whole.find("\ntick 201 ") + 12));
    const std::string future =
        scratch.write("v9.txt", "brallo-record 9\n" + whole.substr(whole.find('\n') + 1));
    // 5000 copies of one control byte with no newline, so the first line itself is bad.
    const std::string junk = scratch.write("junk.txt", std::string(5000, '\x07'));

    Outcome run = runView({cut, "--data", viewtest::dataDir, "--frames", (scratch / "cut").string(),
                           "--from", "190", "--every", "5"});
    // A cut record does not fail the run: status 0, a note on the error output, and the frames
    // that can be shown.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("brallo-view: the record breaks off after tick 200: record line"),
              std::string::npos)
        << run.err;
    // From 190 every 5, up to the last whole tick 200, gives 190, 195 and 200.
    EXPECT_EQ(filesIn(scratch / "cut").size(), 3u);  // ticks 190, 195, 200

    for (const std::string& bad : {future, junk}) {
        run = runView({bad, "--data", viewtest::dataDir, "--frames", (scratch / "x").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("record line 1"), std::string::npos) << run.err;
    }
    run = runView({(scratch / "missing.txt").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.txt"), std::string::npos);
    run = runView({cut, "--every", "0"});
    // Status 2 marks a bad option such as --every 0, apart from status 1 for a bad or missing
    // record.
    EXPECT_EQ(run.status, 2);
    run = runView({cut, "--data", viewtest::dataDir, "--player", "2", "--frames", "x"});
    EXPECT_EQ(run.status, 2);
    // The record has two players, so only 0 and 1 are accepted and the message gives that range.
    EXPECT_NE(run.err.find("players 0 to 1"), std::string::npos) << run.err;
}

// An export of a record whose play disagrees with it (a digest) writes the frames up to the
// fault but fails, naming the tick, so that a script cannot take it for the match; a record
// cut short is exported with its note and succeeds. Endless input stops at its first line.
TEST(ViewProgram, AnExportWhoseDigestsDisagreeFailsNamingTheTick) {
    Scratch scratch;
    std::string whole = viewtest::aiRecord(2, 300, 3, true);
    const auto digest = whole.find("\ndigest 100 ");
    ASSERT_NE(digest, std::string::npos);
    const auto value = digest + std::string("\ndigest 100 ").size();
    // The first character of tick 100's digest value is flipped between '0' and '1', so the digest
    // no longer matches the play.
    whole[value] = whole[value] == '0' ? '1' : '0';
    const std::string lying = scratch.write("lying.txt", whole);
    Outcome run = runView({lying, "--data", viewtest::dataDir, "--frames",
                           (scratch / "lying").string(), "--from", "90", "--every", "5"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the digest of tick 100"), std::string::npos) << run.err;
    // From 90 every 5, the frames of ticks 90 and 95 come before tick 100, so some files must
    // exist even though the run fails.
    EXPECT_FALSE(filesIn(scratch / "lying").empty()) << "the frames before the fault are written";

    run = runView({"/dev/zero", "--data", viewtest::dataDir, "--frames", (scratch / "z").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("record line 1"), std::string::npos) << run.err;
}

TEST(ViewProgram, AVideoWithoutFfmpegSaysSoClearly) {
    Scratch scratch;
    const std::string record = scratch.write("r.txt", viewtest::aiRecord(2, 50, 3));
    const Outcome run =
        runView({record, "--data", viewtest::dataDir, "--video", (scratch / "out.mp4").string()},
                {"PATH=" + (scratch / "empty").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--video needs the ffmpeg program, which is not installed"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    // The video file must not be created when ffmpeg is missing.
    EXPECT_FALSE(fs::exists(scratch / "out.mp4"));
}

}  // namespace
}  // namespace brallo
