// The viewer's window under a virtual X server, driven by xdotool: following a player changes
// the colour badge the window shows, and pause, speed and seeking act on it (each action prints
// its line, and the window's pictures follow). A live match plays in the window as it arrives,
// seeks within what arrived, and a stream that breaks off leaves the window open on it.
#include "brallo/draw/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "match.h"
#include "process.h"
#include "spectator_port.h"
#include "view/core/png.h"

namespace brallo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using support::Process;

std::string program(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

class Scratch {
  public:
    Scratch() : dir_(fs::temp_directory_path() / ("brallo-viewx-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

// Xvfb on the first free display number, stopped with the object.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const Scratch& scratch) {
        for (int n = 171; n < 240 && !server_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket)) continue;
            Process::Launch launch;
            launch.argv = {program("Xvfb"),
                           ":" + std::to_string(n),
                           "-screen",
                           "0",
                           "1024x768x24",
                           "-nolisten",
                           "tcp"};
            launch.outPath = scratch.file("xvfb.out");
            launch.errPath = scratch.file("xvfb.err");
            auto xvfb = std::make_unique<Process>(launch);
            for (int i = 0; i < 500 && !fs::exists(socket) && xvfb->running(); ++i) {
                std::this_thread::sleep_for(20ms);
            }
            if (fs::exists(socket) && xvfb->running()) {
                server_ = std::move(xvfb);
                name_ = ":" + std::to_string(n);
            }
        }
    }
    ~VirtualDisplay() {
        if (server_) {
            server_->signal(SIGTERM);
            server_->wait(5s);
        }
    }
    bool up() const { return server_ != nullptr; }
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<Process> server_;
    std::string name_;
};

std::string run(const Scratch& scratch, const std::string& display, std::vector<std::string> argv) {
    Process::Launch launch;
    launch.argv = std::move(argv);
    launch.outPath = scratch.file("tool.out");
    launch.errPath = scratch.file("tool.err");
    launch.env = {"DISPLAY=" + display};
    Process tool(launch);
    tool.wait(20s);
    return tool.out();
}

// The X window of `viewer`, as xdotool finds it (waits up to 5 s); empty when none.
std::string windowOf(const Scratch& scratch, const std::string& display, Process& viewer) {
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        const std::string found =
            run(scratch, display,
                {program("xdotool"), "search", "--pid", std::to_string(viewer.pid())});
        window = found.substr(0, found.find('\n'));
        if (window.empty()) std::this_thread::sleep_for(50ms);
    }
    return window;
}

// Reads the viewer's action lines until one equals `want`.
/// Reads the viewer's lines until `want`; every line read is added to `seen` when given.
bool sawLine(Process& viewer, const std::string& want, std::vector<std::string>* seen = nullptr) {
    for (int i = 0; i < 50; ++i) {
        auto line = viewer.readLine(10s);
        if (!line) return false;
        if (seen != nullptr) seen->push_back(*line);
        if (*line == want) return true;
    }
    return false;
}

TEST(ViewWindow, FollowPauseSpeedAndSeekActOnTheWindow) {
    if (program("Xvfb").empty() || program("xdotool").empty() || program("import").empty()) {
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    }
    Scratch scratch;
    VirtualDisplay display(scratch);
    ASSERT_TRUE(display.up());
    const std::string record = scratch.file("match.txt");
    std::ofstream(record, std::ios::binary) << viewtest::aiRecord(4, 3000, 11);

    Process viewer({BRALLO_VIEW_PATH, record, "--data", viewtest::dataDir}, ".",
                   {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy",
                    // SDL's X11 driver leaves D-Bus buffers behind whose stacks LeakSanitizer
                    // cannot name (the library is unloaded by then); the viewer's own objects are
                    // checked by the in-process tests.
                    "LSAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(sawLine(viewer, "window open")) << viewer.err();
    const std::string window = windowOf(scratch, display.name(), viewer);
    ASSERT_FALSE(window.empty());
    run(scratch, display.name(),
        {program("xdotool"), "mousemove", "--window", window, "400", "300"});
    auto key = [&](const std::string& name) {
        run(scratch, display.name(), {program("xdotool"), "key", "--window", window, name});
    };
    auto badge = [&] {
        const std::string shot = scratch.file("shot.png");
        run(scratch, display.name(), {program("import"), "-window", window, shot});
        const view::RgbImage image = view::readPng(shot);
        const uint8_t* p = &image.rgb[(static_cast<std::size_t>(10) * image.width + 190) * 3];
        return game::Color{p[0], p[1], p[2]};
    };

    key("3");
    EXPECT_TRUE(sawLine(viewer, "follow 2"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(badge(), colorOf(2));
    key("Tab");
    EXPECT_TRUE(sawLine(viewer, "follow 3"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(badge(), colorOf(3));

    key("space");
    EXPECT_TRUE(sawLine(viewer, "paused"));
    key("plus");
    EXPECT_TRUE(sawLine(viewer, "speed x2"));
    key("minus");
    key("minus");
    EXPECT_TRUE(sawLine(viewer, "speed x1/2"));
    key("End");
    EXPECT_TRUE(sawLine(viewer, "seek 3000"));
    key("Left");
    EXPECT_TRUE(sawLine(viewer, "seek " + std::to_string(3000 - 312)));
    key("Home");
    EXPECT_TRUE(sawLine(viewer, "seek 0"));
    // A click on the middle of the timeline seeks to about the middle of the match.
    run(scratch, display.name(),
        {program("xdotool"), "mousemove", "--window", window, "400", "590", "click", "1"});
    auto line = viewer.readLine(10s);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->rfind("seek ", 0), 0u) << *line;
    EXPECT_NEAR(std::stod(line->substr(5)), 1500.0, 10.0);

    viewer.signal(SIGTERM);
    EXPECT_EQ(viewer.wait(10s), 0) << viewer.err();
}

TEST(ViewWindow, ALiveMatchPlaysAsItArrivesAndABreakLeavesTheWindowOpen) {
    if (program("Xvfb").empty() || program("xdotool").empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    Scratch scratch;
    VirtualDisplay display(scratch);
    ASSERT_TRUE(display.up());
    const std::string text = viewtest::aiRecord(2, 1500, 7, true);
    const std::string list =
        support::spectatorList({"match 4 map map1 players 2 tick 0 points 0 0"});
    // About 3 s of stream: 1500 ticks in pieces of 1 kB every 100 ms.
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken off" : "whole");
        const std::string stream = broken ? text.substr(0, text.find("\ntick 1001 ") + 1) : text;
        support::FakeSpectatorPort port(
            support::SpectatorScript{list, stream, 1024, std::chrono::milliseconds(100), true});
        Process viewer(
            {BRALLO_VIEW_PATH, "--live", "127.0.0.1:" + std::to_string(port.port()), "--data",
             viewtest::dataDir},
            ".",
            {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
        ASSERT_TRUE(sawLine(viewer, "match 4 map map1 players 2 tick 0 points 0 0"))
            << viewer.err();
        ASSERT_TRUE(sawLine(viewer, "window open")) << viewer.err();
        ASSERT_TRUE(sawLine(viewer, "live")) << viewer.err();
        const std::string window = windowOf(scratch, display.name(), viewer);
        ASSERT_FALSE(window.empty());
        auto key = [&](const std::string& name) {
            run(scratch, display.name(), {program("xdotool"), "key", "--window", window, name});
        };
        // While it arrives, Home goes back to the start and End to the newest tick. On a busy
        // machine the stream may have ended before the keys, so its end line can come first.
        std::vector<std::string> seen;
        key("Home");
        EXPECT_TRUE(sawLine(viewer, "seek 0", &seen));
        key("End");
        std::string seek;
        for (int i = 0; i < 10 && seek.empty(); ++i) {
            auto line = viewer.readLine(10s);
            ASSERT_TRUE(line);
            if (line->rfind("end ", 0) == 0) seen.push_back(*line);
            else seek = *line;
        }
        ASSERT_EQ(seek.rfind("seek ", 0), 0u) << seek;
        EXPECT_GT(std::stol(seek.substr(5)), 0);
        if (!broken) {
            const bool endedEarly = std::find(seen.begin(), seen.end(), "end 1500") != seen.end();
            EXPECT_TRUE(endedEarly || sawLine(viewer, "end 1500")) << viewer.err();
        } else {
            for (int i = 0; i < 100 && viewer.err().find('\n') == std::string::npos; ++i)
                std::this_thread::sleep_for(100ms);
            EXPECT_NE(viewer.err().find("brallo-view: the live stream of match 4 breaks off after "
                                        "tick 1000: the relay closed the connection before the "
                                        "end line"),
                      std::string::npos)
                << viewer.err();
            EXPECT_TRUE(viewer.running()) << "the window stays open on what arrived";
        }
        key("End");
        EXPECT_TRUE(sawLine(viewer, broken ? "seek 1000" : "seek 1500"));
        viewer.signal(SIGTERM);
        EXPECT_EQ(viewer.wait(10s), 0) << viewer.err();
    }
}

}  // namespace
}  // namespace brallo
