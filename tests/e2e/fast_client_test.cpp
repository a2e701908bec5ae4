// The real window client in a fast match under a virtual X server, its connection through the
// fault proxy at 75 ms each way (a round trip of 150 ms), beside three of the relay's in-process
// AI bots: a key pressed with xdotool moves the own player in the next frame drawn (the client's
// --frame-log says what each frame showed), and the relay keeps its clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "display.h"
#include "harness.h"
#include "proxy_thread.h"

namespace brallo::e2e {
namespace {

/// A line of --frame-log: "frame US present P confirmed C pos X Y command CMD".
struct Frame {
    int64_t us = 0, present = 0, confirmed = 0, x = 0, y = 0;
    std::string command;
};

std::vector<Frame> readFrames(const std::string& path) {
    static const std::regex line(
        R"(frame (\d+) present (\d+) confirmed (\d+) pos (-?\d+) (-?\d+) command (.{3}))");
    std::vector<Frame> frames;
    for (const std::string& l : lines(readFile(path))) {
        std::smatch m;
        // The last line may still be half written.
        if (!std::regex_match(l, m, line)) continue;
        frames.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4]),
                          std::stoll(m[5]), m[6].str()});
    }
    return frames;
}

int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool holdsRight(const Frame& f) {
    return f.command[1] == 'r';
}

TEST(FastWindowClient, KeyMovesTheOwnPlayerInTheNextFrameThroughA150MsRoundTrip) {
    if (clientPath().empty()) GTEST_SKIP() << "the client is not part of this build";
    if (VirtualDisplay::xvfbPath().empty() || VirtualDisplay::findProgram("xdotool").empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    ScratchDir dir;
    VirtualDisplay display(dir);
    ASSERT_TRUE(display.up()) << readFile(dir.file("xvfb.err"));

    // The window client takes the first seat; the relay's bots take the other three at once.
    Relay relay(dir, 4, 16, 5151, "", {"--fill-bots-after", "0"});
    faultproxy::Faults faults;
    faults.delay = 75ms;
    ProxyThread proxy(relay.port(), faults);

    const std::string frameLog = dir.file("frames.log");
    Process::Launch clientLaunch;
    clientLaunch.argv = {clientPath(), "--fast", "--frame-log", frameLog};
    clientLaunch.workDir = dataDir();
    clientLaunch.env = {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy",
                        "ASAN_OPTIONS=detect_leaks=0"};
    clientLaunch.input = "127.0.0.1:" + std::to_string(proxy.port()) + "\n";
    clientLaunch.outPath = dir.file("client.out");
    clientLaunch.errPath = dir.file("client.err");
    Process client(clientLaunch);

    ASSERT_TRUE(waitUntil([&] { return client.out().find("main loop") != std::string::npos; }, 30s))
        << client.out() << client.err() << relay.log();
    ASSERT_TRUE(waitUntil([&] { return relay.log().find("plays fast") != std::string::npos; }, 10s))
        << relay.log();
    const std::string window = windowOf(dir, display.name(), client.pid());
    ASSERT_FALSE(window.empty()) << client.err();
    // No window manager: the keyboard goes to the window under the pointer.
    xdotool(dir, display.name(), {"mousemove", "--window", window, "400", "300"});

    // Wait until the own player has landed and stands still: its last 30 frames at one place.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto frames = readFrames(frameLog);
            if (frames.size() < 30 || frames.back().present < 100) return false;
            for (std::size_t i = frames.size() - 30; i < frames.size(); ++i) {
                if (frames[i].x != frames.back().x || frames[i].y != frames.back().y) return false;
            }
            return true;
        },
        60s))
        << client.err();

    const int64_t beforeKey = steadyUs();
    xdotool(dir, display.name(), {"keydown", "Right"});
    const int64_t keyDown = steadyUs();  // the X server has sent the key to the window
    std::this_thread::sleep_for(400ms);
    xdotool(dir, display.name(), {"keyup", "Right"});
    ASSERT_TRUE(waitUntil(
        [&] {
            auto frames = readFrames(frameLog);
            return !frames.empty() && frames.back().us > keyDown + 1'000'000;
        },
        20s));
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(15s), std::optional<int>(0)) << client.err();
    ASSERT_TRUE(waitUntil([&] { return relay.log().find(" summary: ") != std::string::npos; }, 15s))
        << relay.log();

    const std::vector<Frame> frames = readFrames(frameLog);
    std::size_t firstAfterKey = frames.size(), firstRight = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].us < beforeKey) {
            EXPECT_FALSE(holdsRight(frames[i])) << "frame " << i << " before the key";
            continue;
        }
        if (firstAfterKey == frames.size() && frames[i].us > keyDown) firstAfterKey = i;
        if (firstRight == frames.size() && holdsRight(frames[i])) firstRight = i;
    }
    ASSERT_LT(firstRight, frames.size()) << "no frame took the Right key";
    ASSERT_LT(firstAfterKey, frames.size());
    // The frame being drawn as the key arrived may have read the keyboard before it: the key is
    // in that frame's command or in the next one's.
    EXPECT_LE(firstRight, firstAfterKey + 1)
        << "frames drawn after the key without it: " << firstRight - firstAfterKey;
    // The command acts from the tick's next step: the next frame drawn of a later tick shows
    // the player moved to the right, without waiting for the relay's confirmation. (A frame of
    // the same tick may come between: a rollback or a change of the names and chat shown.)
    const Frame& took = frames[firstRight];
    std::size_t nextTick = firstRight + 1;
    while (nextTick < frames.size() && frames[nextTick].present <= took.present) ++nextTick;
    ASSERT_LT(nextTick, frames.size());
    const Frame& next = frames[nextTick];
    EXPECT_LE(nextTick, firstRight + 3) << "frames of the same tick: " << nextTick - firstRight;
    EXPECT_GT(next.x, took.x) << "the own player did not move in the next frame";
    EXPECT_GT(took.present, took.confirmed) << "the own move waited for the relay";

    // The proxy's 150 ms round trip keeps the client about ten ticks ahead of the confirmed
    // stream (at 16 ms a tick); a client that were not behind the proxy would run 1 to 3 ahead.
    int64_t deepestLead = 0;
    for (const Frame& f : frames) deepestLead = std::max(deepestLead, f.present - f.confirmed);
    EXPECT_GE(deepestLead, 150 / 16) << "the connection did not go through the proxy";

    // The relay's clock: it confirmed a tick every 16 ms whatever the client did (its summary
    // counts the confirmed ticks over the time they took). This is what the relay is built to
    // keep, not the machine's speed.
    const std::string log = relay.log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        log, m, std::regex(R"(summary: (\d+) ticks in [^,]*, ([0-9.]+) ticks/s)")))
        << log;
    EXPECT_GE(std::stod(m[2]), 61.0) << log;
    EXPECT_EQ(log.find("desync"), std::string::npos) << log;
    // The client's own pace, for the report: present ticks over the time the frames from the
    // key on span (before it the client ran ahead of the stream once, at its start).
    const Frame& first = frames[firstAfterKey];
    const Frame& last = frames.back();
    const double pace = static_cast<double>(last.present - first.present) * 1e6 /
                        static_cast<double>(last.us - first.us);
    ::testing::Test::RecordProperty("relayTicksPerSecond", m[2].str());
    ::testing::Test::RecordProperty("clientPresentTicksPerSecond", std::to_string(pace));
    std::cout << "relay pace " << m[2].str() << " ticks/s; client present pace " << pace
              << " ticks/s over " << frames.size() << " frames; deepest lead " << deepestLead
              << " ticks; the key in frame " << firstRight << ", the first drawn after it was sent "
              << firstAfterKey << std::endl;
}

}  // namespace
}  // namespace brallo::e2e
