// A fast match of three named players, one chatting, seen by people: the relay's status page in
// headless Chromium lists the three names while the match runs, and the real window client under
// a virtual X server draws the chat line at its bottom (and drops it later) and its scoreboard
// while Tab is held. Its screenshots stay in the build folder for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "display.h"
#include "harness.h"

namespace brallo::e2e {
namespace {

/// A screenshot read back: 8-bit RGB rows.
struct Shot {
    int64_t width = 0, height = 0;
    std::string rgb;
    /// Pixels of exactly the colour in the rectangle (clipped to the picture).
    int64_t count(int64_t x0, int64_t y0, int64_t x1, int64_t y1, unsigned char r, unsigned char g,
                  unsigned char b) const {
        int64_t n = 0;
        for (int64_t y = std::max<int64_t>(0, y0); y < std::min(y1, height); ++y)
            for (int64_t x = std::max<int64_t>(0, x0); x < std::min(x1, width); ++x) {
                const auto i = static_cast<std::size_t>((y * width + x) * 3);
                if (static_cast<unsigned char>(rgb[i]) == r &&
                    static_cast<unsigned char>(rgb[i + 1]) == g &&
                    static_cast<unsigned char>(rgb[i + 2]) == b)
                    ++n;
            }
        return n;
    }
};

std::unique_ptr<Process> run(const ScratchDir& dir, const std::string& name,
                             const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {}) {
    Process::Launch launch;
    launch.argv = argv;
    launch.env = env;
    launch.outPath = dir.file(name + ".out");
    launch.errPath = dir.file(name + ".err");
    return std::make_unique<Process>(launch);
}

/// The window's picture now, kept as `png`; empty when ImageMagick could not take it.
Shot screenshot(const ScratchDir& dir, const std::string& display, const std::string& window,
                const std::string& png) {
    auto import = run(dir, "import", {VirtualDisplay::findProgram("import"), "-silent", "-window",
                                      window, png},
                      {"DISPLAY=" + display});
    if (import->wait(20s) != std::optional<int>(0)) return {};
    const std::string ppm = dir.file("shot.ppm");
    auto convert = run(dir, "convert", {VirtualDisplay::findProgram("convert"), png, "-depth",
                                        "8", "ppm:" + ppm});
    if (convert->wait(20s) != std::optional<int>(0)) return {};
    // Binary PPM: "P6", width, height, 255, one blank, then the rows.
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    Shot shot;
    int max = 0;
    in >> magic >> shot.width >> shot.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) return {};
    shot.rgb.resize(static_cast<std::size_t>(shot.width * shot.height * 3));
    in.read(shot.rgb.data(), static_cast<std::streamsize>(shot.rgb.size()));
    if (!in) return {};
    return shot;
}

std::string dumpDom(const ScratchDir& dir, uint16_t port) {
    // The virtual time budget lets the page's fetch of /status finish before the dump.
    auto browser = run(dir, "chromium",
                       {VirtualDisplay::findProgram("chromium"), "--headless", "--no-sandbox",
                        "--disable-gpu", "--user-data-dir=" + dir.file("chromium-profile"),
                        "--virtual-time-budget=3000", "--dump-dom",
                        "http://127.0.0.1:" + std::to_string(port) + "/"},
                       {"HOME=" + dir.path()});
    browser->wait(60s);
    return browser->out();
}

// The chat text's white and the band of the window where one chat line stands (the window is
// 800 by 600; a line is 14 pixels high, 8 above the bottom).
constexpr unsigned char chatWhite = 240;
constexpr int64_t chatTop = 600 - 8 - 14 - 2, chatBottom = 600 - 6;

TEST(FastPeopleWindow, ThreeNamedPlayersOneChattingShowOnTheStatusPageAndInTheWindow) {
    if (clientPath().empty()) GTEST_SKIP() << "the client is not part of this build";
    for (const char* program : {"Xvfb", "xdotool", "chromium", "import", "convert"})
        if (VirtualDisplay::findProgram(program).empty())
            GTEST_SKIP() << program << " is not installed";
    ScratchDir dir;
    VirtualDisplay display(dir);
    ASSERT_TRUE(display.up()) << readFile(dir.file("xvfb.err"));
    Relay relay(dir, 3, 16, 2828, "", {"--http", "127.0.0.1:0"});
    std::smatch m;
    const std::string started = relay.log();
    ASSERT_TRUE(std::regex_search(started, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)")))
        << started;
    const auto http = static_cast<uint16_t>(std::stoi(m[1]));

    Process::Launch clientLaunch;
    clientLaunch.argv = {clientPath(), "--fast", "--name", "ann"};
    clientLaunch.workDir = dataDir();
    clientLaunch.env = {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy",
                        "ASAN_OPTIONS=detect_leaks=0"};
    clientLaunch.input = relay.address() + "\n";
    clientLaunch.outPath = dir.file("client.out");
    clientLaunch.errPath = dir.file("client.err");
    Process client(clientLaunch);
    ASSERT_TRUE(waitUntil([&] { return relay.log().find("as player 0") != std::string::npos; },
                          30s))
        << relay.log() << client.err();
    // About 30 s of play: the chat line shows for 8 s and the test looks again after it.
    const std::vector<std::vector<std::string>> bots = {
        {"--name", "cy"}, {"--name", "bob", "--say", "good game"}};
    std::vector<std::unique_ptr<Process>> players;
    for (std::size_t i = 0; i < bots.size(); ++i) {
        std::vector<std::string> argv = {botPath(),        "--fast", "--data", dataDir(),
                                         relay.address(), "--ai",   "--ticks", "1800"};
        argv.insert(argv.end(), bots[i].begin(), bots[i].end());
        players.push_back(run(dir, "bot" + std::to_string(i), argv));
        const std::string joined = "as player " + std::to_string(i + 1);
        ASSERT_TRUE(
            waitUntil([&] { return relay.log().find(joined) != std::string::npos; }, 10s))
            << relay.log();
    }
    const std::string window = windowOf(dir, display.name(), client.pid());
    ASSERT_FALSE(window.empty()) << client.err();
    ASSERT_TRUE(relay.waitForLines("says \"good game\"", 1, 30s)) << relay.log();

    // The window: bob's line at the bottom while it is fresh (shown for 8 s)...
    const std::string shots = BRALLO_SHOT_DIR;
    std::filesystem::create_directories(shots);
    const std::string chatPng = shots + "/people-chat.png";
    int64_t withChat = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            Shot shot = screenshot(dir, display.name(), window, chatPng);
            withChat = shot.count(0, chatTop, 400, chatBottom, chatWhite, chatWhite, chatWhite);
            return withChat >= 100;
        },
        20s))
        << "white pixels in the chat band: " << withChat << "\n" << client.err();
    std::cout << "screenshot with the chat line: " << chatPng << std::endl;

    // The scoreboard while Tab is held: its dark panel over the middle of the window (three
    // rows and a head line of 16 pixels, 384 by 80 pixels in all).
    const auto panel = [](const Shot& shot) {
        return shot.count(208, 260, 592, 340, 16, 16, 24);
    };
    constexpr int64_t panelArea = 384 * 80;
    const std::string boardPng = shots + "/people-scoreboard.png";
    const int64_t noBoard = panel(screenshot(dir, display.name(), window, boardPng));
    EXPECT_LT(noBoard, panelArea / 2);
    // No window manager: the keyboard goes to the window under the pointer.
    xdotool(dir, display.name(), {"mousemove", "--window", window, "400", "300"});
    xdotool(dir, display.name(), {"keydown", "Tab"});
    int64_t board = 0;
    const bool boardShown = waitUntil(
        [&] {
            board = panel(screenshot(dir, display.name(), window, boardPng));
            return board >= panelArea / 2;
        },
        20s);
    xdotool(dir, display.name(), {"keyup", "Tab"});
    EXPECT_TRUE(boardShown) << "panel pixels: " << board << " of " << panelArea;
    std::cout << "screenshot with the scoreboard: " << boardPng << std::endl;

    // The status page, as a browser shows it, while the match runs: one row per match with
    // the players as "NUMBER NAME ADDRESS".
    std::string dom;
    const std::regex names(R"(<td>0 ann 127\.0\.0\.1:[0-9]+[^<]*, 1 cy [^<]*, 2 bob [^<]*</td>)");
    ASSERT_TRUE(waitUntil(
        [&] {
            dom = dumpDom(dir, http);
            return std::regex_search(dom, names);
        },
        60s))
        << dom << readFile(dir.file("chromium.err"));
    EXPECT_NE(dom.find("<td>running</td>"), std::string::npos) << dom;

    // The chat line is gone from the window once it is old, while the match goes on.
    const std::string laterPng = shots + "/people-later.png";
    int64_t later = withChat;
    ASSERT_TRUE(waitUntil(
        [&] {
            Shot shot = screenshot(dir, display.name(), window, laterPng);
            later = shot.count(0, chatTop, 400, chatBottom, chatWhite, chatWhite, chatWhite);
            return later * 4 < withChat;
        },
        20s))
        << "white pixels in the chat band: " << later << " after " << withChat;
    ASSERT_TRUE(client.running()) << client.err();

    for (auto& p : players) EXPECT_EQ(p->wait(60s), std::optional<int>(0)) << p->err();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(15s), std::optional<int>(0)) << client.err();
    EXPECT_EQ(relay.log().find("desync"), std::string::npos) << relay.log();
}

}  // namespace
}  // namespace brallo::e2e
