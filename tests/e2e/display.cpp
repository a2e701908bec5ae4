/*
 * Starts an Xvfb server on the first free display number from 91 to 159 and stops it when the
 * object goes. It also runs xdotool commands against a display name such as ":91". A test builds a
 * VirtualDisplay, checks up(), and passes name() to xdotool or windowOf. windowOf polls xdotool's
 * window search until the process shows a window.
 */
#include "display.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace brallo::e2e {

VirtualDisplay::VirtualDisplay(const ScratchDir& dir) {
    // The loop ends at the first number whose server stays up. If none does, child_ stays null and
    // up() is false.
    for (int n = 91; n < 160 && !child_; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // A lock file or socket for n means another X server holds that number, so it is skipped.
        if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
        Process::Launch launch;
        launch.argv = {
            xvfbPath(), ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        launch.outPath = dir.file("xvfb.out");
        launch.errPath = dir.file("xvfb.err");
        auto xvfb = std::make_unique<Process>(launch);
        // Waits up to 10 s for the socket to appear, or for Xvfb to exit, as it does when it
        // cannot take the display.
        bool up =
            waitUntil([&] { return std::filesystem::exists(socket) || !xvfb->running(); }, 10s);
        // An Xvfb that exited or never made its socket is dropped with `xvfb`, and the loop tries
        // n + 1.
        if (up && xvfb->running()) {
            child_ = std::move(xvfb);
            name_ = ":" + std::to_string(n);
        }
    }
}

VirtualDisplay::~VirtualDisplay() {
    if (child_) {
        // Asks Xvfb to stop, then waits for it at most 5 s.
        child_->signal(SIGTERM);
        child_->wait(5s);
    }
}

std::string VirtualDisplay::findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        // The first of the three directories where `name` is executable wins. PATH is not
        // consulted here.
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

std::string xdotool(const ScratchDir& dir, const std::string& display,
                    const std::vector<std::string>& args) {
    Process::Launch launch;
    launch.argv = {VirtualDisplay::findProgram("xdotool")};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.outPath = dir.file("xdotool.out");
    launch.errPath = dir.file("xdotool.err");
    launch.env = {"DISPLAY=" + display};
    Process tool(launch);
    // The output is read once the bounded wait returns, whether or not xdotool has exited.
    tool.wait(10s);
    return tool.out();
}

std::string windowOf(const ScratchDir& dir, const std::string& display, pid_t pid) {
    std::string window;
    waitUntil(
        [&] {
            auto found = lines(
                xdotool(dir, display, {"search", "--onlyvisible", "--pid", std::to_string(pid)}));
            // The first line of the search output is taken as the window.
            if (!found.empty()) window = found.front();
            return !found.empty();
        },
        20s);
    return window;
}

}  // namespace brallo::e2e
