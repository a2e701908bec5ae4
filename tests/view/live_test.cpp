// The live view: a match served by a stand-in spectator port plays as its record does, digest
// for digest; a digest or result that the play does not reproduce, and a stream that stops, end
// it with one line naming the tick while what came before stays; the view keeps up with the
// newest tick, and the program's headless check, refusals and list behave as documented.
#include "view/core/live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>

#include "match.h"
#include "process.h"
#include "spectator_port.h"
#include "view/core/viewer.h"

namespace brallo {
namespace {

using namespace std::chrono_literals;
using support::FakeSpectatorPort;
using support::SpectatorScript;

const std::string listOfTwo =
    support::spectatorList({"match 3 map map1 players 4 tick 3000 points 3 1 0 2",
                            "match 8 map map1 players 2 tick 0 points -"});

const std::string& decidedRecord() {
    // The four-player, 3000-tick record is built once and reused by every test here; the tests
    // find digest lines and a result line in it.
    static const std::string text = viewtest::aiRecord(4, 3000, 11, true);
    return text;
}

view::LiveSource source(const FakeSpectatorPort& port, std::optional<int64_t> match) {
    view::LiveSource s;
    s.host = "127.0.0.1";
    s.port = port.port();
    s.match = match;
    // 500 ms of silence is the limit the "silent" case's fault quotes.
    s.limits.silence = 500ms;
    return s;
}

// Calls update until the match is over; the assertion stops a stream that never ends after 60
// seconds of wall time.
void playToTheEnd(view::LiveMatch& live) {
    const auto start = std::chrono::steady_clock::now();
    while (!live.over()) {
        live.update(20ms, 500);
        ASSERT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
}

TEST(LiveMatch, PlaysTheStreamAsItsRecordDigestForDigest) {
    const std::string& text = decidedRecord();
    // The last field says whether the port closes after sending; the Broken cases set it from
    // closeAfter.
    FakeSpectatorPort port(SpectatorScript{listOfTwo, text, 4096, 1ms, true});
    std::ostringstream list, report;
    view::LiveMatch live(source(port, std::nullopt), viewtest::dataDir, 256, list);
    // Without a match number the viewer prints the list's entries, taken here as the part of
    // listOfTwo from offset 18 up to "matches", and watches match 3, the lower of 3 and 8.
    EXPECT_EQ(list.str(), listOfTwo.substr(18, listOfTwo.find("matches") - 18))
        << "without a match number the list is printed";
    EXPECT_EQ(live.number(), 3) << "and the lowest-numbered match watched";
    live.reportTo(&report);
    playToTheEnd(live);
    EXPECT_TRUE(live.complete()) << live.fault().value_or("");
    // The viewer sent exactly one request, "watch 3".
    EXPECT_EQ(port.received(), std::vector<std::string>{"watch 3"});

    const record::Recording record = viewtest::parse(text);
    const playback::Playback whole(record, viewtest::dataDir);
    ASSERT_EQ(live.playback().lastTick(), 3000);
    // The live playback's worlds must equal those of a playback of the whole record at the start,
    // around 256 (the number given to LiveMatch) and at the end.
    for (int64_t tick : {0, 1, 255, 256, 1000, 2999, 3000})
        EXPECT_EQ(game::digest(live.playback().at(tick).world), game::digest(whole.at(tick).world));
    EXPECT_EQ(live.playback().events(), whole.events());

    // Every digest line was checked, the result too, and the end reported last.
    std::ostringstream expected;
    for (const record::RecordedDigest& d : record.digests) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.digest));
        expected << "verified tick " << d.tick << " digest " << hex << '\n';
        // The decided line is expected after each digest line whose tick lies in the 50 ticks up
        // to and including the result's tick.
        if (record.result && record.result->tick >= d.tick && record.result->tick < d.tick + 50) {
            expected << "decided tick " << record.result->tick << " winner "
                     << record.result->winner << " points";
            for (int32_t p : record.result->points) expected << ' ' << p;
            expected << '\n';
        }
    }
    expected << "end 3000\n";
    // Without a result in the record no decided line would be expected, and the comparison would
    // miss it.
    ASSERT_TRUE(record.result);
    EXPECT_EQ(report.str(), expected.str());
}

// Each case damages the decided record, says whether the port closes afterwards, gives part of the
// one-line fault, and the last tick the playback should keep, or -1 to skip that check.
struct Broken {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    bool closeAfter;
    const char* saying;
    int64_t shown;  ///< the last tick kept for the view
};

TEST(LiveMatch, AFaultEndsTheStreamWithOneLineAndKeepsWhatCameBefore) {
    const std::vector<Broken> cases = {
        {"a digest that disagrees",
         [](const std::string& t) {
             std::string s = t;
             // 13 is the length of "\ndigest 1000 ", so the value's first character is flipped
             // between '0' and '1'.
             const auto at = s.find("\ndigest 1000 ") + 13;
             s[at] = s[at] == '0' ? '1' : '0';
             return s;
         },
         true, "live match 3: the digest of tick 1000 differs from the record's", 999},
        {"a result that disagrees",
         [](const std::string& t) {
             std::string s = t;
             // Adding 7 skips "winner " to the first character of the winner number after the
             // result line's start.
             const auto winner = s.find("winner ", s.find("\nresult ")) + 7;
             s[winner] = s[winner] == '0' ? '1' : '0';
             return s;
         },
         true, "live match 3: the record's result (tick ", -1},
        {"closed before the end line",
         [](const std::string& t) { return t.substr(0, t.find("\ntick 1201 ") + 1); }, true,
         "the live stream of match 3 breaks off after tick 1200: the relay closed the connection "
         "before the end line",
         1200},
        {"silent", [](const std::string& t) { return t.substr(0, t.find("\ntick 1201 ") + 1); },
         false, "breaks off after tick 1200: nothing arrived from the relay for 500 ms", 1200},
        {"a garbled line",
         [](const std::string& t) {
             std::string s = t;
             // The eight characters "tick 800" become "tick 8x0", so that line cannot be read and
             // 799 is the last tick kept.
             s.replace(s.find("\ntick 800 ") + 1, 8, "tick 8x0");
             return s;
         },
         true, "breaks off after tick 799: record line", 799},
        {"a lying tick count",
         [](const std::string& t) { return t.substr(0, t.find("\nend ")) + "\nend 2999\n"; }, true,
         "breaks off after tick 3000: record line", 3000},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpectatorPort port(
            SpectatorScript{listOfTwo, c.damage(decidedRecord()), 8192, 1ms, c.closeAfter});
        std::ostringstream out;
        view::LiveMatch live(source(port, 3), viewtest::dataDir, 256, out);
        EXPECT_EQ(out.str(), "") << "with a match number no list is printed";
        playToTheEnd(live);
        ASSERT_TRUE(live.fault());
        EXPECT_NE(live.fault()->find(c.saying), std::string::npos) << *live.fault();
        // The fault must hold no newline: it is one line.
        EXPECT_EQ(live.fault()->find('\n'), std::string::npos);
        if (c.shown >= 0) {
            EXPECT_EQ(live.playback().lastTick(), c.shown);
        }
    }
}

TEST(LiveMatch, NoMatchOrARefusalEndsBeforeAnyView) {
    {
        // An empty list with no match number makes the constructor throw SpectateError, naming the
        // host.
        FakeSpectatorPort port(SpectatorScript{support::spectatorList({}), "", 0, 1ms, true});
        std::ostringstream out;
        try {
            view::LiveMatch live(source(port, std::nullopt), viewtest::dataDir, 256, out);
            ADD_FAILURE() << "watched nothing";
        } catch (const spectate::SpectateError& e) {
            EXPECT_NE(std::string(e.what()).find("no match is running on 127.0.0.1:"),
                      std::string::npos)
                << e.what();
        }
    }
    // The refusal line comes back as SpectateRefused's text, without its newline.
    FakeSpectatorPort port(SpectatorScript{listOfTwo, "refused no match 5\n", 0, 1ms, true});
    std::ostringstream out;
    try {
        view::LiveMatch live(source(port, 5), viewtest::dataDir, 256, out);
        ADD_FAILURE() << "not refused";
    } catch (const spectate::SpectateRefused& e) {
        EXPECT_EQ(std::string(e.what()), "refused no match 5");
    }
}

// The view of a growing playback: it follows the newest tick, falls back to the match's pace
// after a seek back, jumps after a late join, and End follows again.
TEST(LiveView, KeepsCloseBehindTheNewestTick) {
    const record::Recording record = viewtest::parse(decidedRecord());
    // A copy with its ticks, digests and result emptied starts a playback with no ticks; receive
    // then appends the record's ticks in order, as if they were arriving.
    record::Recording header = record;
    header.ticks.clear();
    header.digests.clear();
    header.result.reset();
    playback::Playback growing(header, viewtest::dataDir);
    std::ostringstream actions;
    view::Viewer viewer(growing, 0, std::nullopt, actions);
    // goLive makes the viewer follow the newest tick.
    viewer.goLive();
    std::size_t next = 0;
    auto receive = [&](std::size_t ticks) {
        for (std::size_t i = 0; i < ticks; ++i) growing.append(record.ticks[next++]);
    };

    // Ticks arriving at the match's pace are shown close behind the newest.
    for (int frame = 0; frame < 200; ++frame) {
        receive(1);
        viewer.pass(16);
        EXPECT_GE(viewer.tick(), growing.lastTick() - 2) << "frame " << frame;
        EXPECT_TRUE(viewer.following());
    }
    // A late join: 2000 ticks at once are caught up with at once.
    receive(2000);
    viewer.pass(16);
    EXPECT_EQ(viewer.tick(), growing.lastTick());
    // A short stall is made up at twice the pace, not skipped.
    receive(100);
    const int64_t before = viewer.tick();
    // 160 units are ten ticks at the match's pace; with 100 ticks waiting the view moves 20, twice
    // the pace.
    viewer.pass(160);
    EXPECT_EQ(viewer.tick(), before + 20);
    // A seek back plays at the match's pace while new ticks come, until it reaches them.
    viewer.seek(viewer.tick() - 1000);
    EXPECT_FALSE(viewer.following());
    const int64_t back = viewer.tick();
    receive(10);
    viewer.pass(160);
    EXPECT_EQ(viewer.tick(), back + 10);
    viewer.handle(SDL_Event{});
    SDL_Event end{};
    end.type = SDL_KEYDOWN;
    end.key.keysym.sym = SDLK_END;
    // End resumes following and jumps to the newest tick.
    viewer.handle(end);
    EXPECT_TRUE(viewer.following());
    EXPECT_EQ(viewer.tick(), growing.lastTick());
    // Paused, it stays; played on, it runs at the match's pace from there.
    viewer.togglePause();
    receive(50);
    viewer.pass(160);
    // Paused while 50 ticks arrive, the view stays and falls 50 behind.
    EXPECT_EQ(viewer.tick(), growing.lastTick() - 50);
    viewer.togglePause();
    EXPECT_FALSE(viewer.following());
    viewer.pass(160);
    // After the unpause following stays off and 160 units move ten ticks, leaving it 40 behind.
    EXPECT_EQ(viewer.tick(), growing.lastTick() - 40);
    EXPECT_NE(actions.str().find("live\n"), std::string::npos);
}

// The program: the headless check prints the list and every verified line and exits 0; a
// refusal, no match and a digest that disagrees end with one line and status 1; bad options 2.
struct ViewRun {
    int status;
    std::string out, err;
};

ViewRun runView(const std::vector<std::string>& args) {
    // --data and the data directory come before the test's own arguments; a child not done within
    // 60 seconds is killed and reported as -1.
    std::vector<std::string> argv = {BRALLO_VIEW_PATH, "--data", viewtest::dataDir};
    argv.insert(argv.end(), args.begin(), args.end());
    support::Process process(argv);
    const auto status = process.wait(60s);
    if (!status) process.signal(SIGKILL);
    return {status.value_or(-1), process.out(), process.err()};
}

TEST(ViewProgramLive, HeadlessCheckRefusalsAndBadOptions) {
    const std::string& text = decidedRecord();
    {
        FakeSpectatorPort port(SpectatorScript{listOfTwo, text, 65536, 1ms, true});
        const ViewRun run =
            runView({"--live", "127.0.0.1:" + std::to_string(port.port()), "--headless"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Without a match number the headless check prints the list first, so output begins with
        // match 3's entry.
        EXPECT_EQ(run.out.rfind("match 3 map map1 players 4 tick 3000 points 3 1 0 2\n", 0), 0u)
            << run.out;
        const record::Recording record = viewtest::parse(text);
        std::size_t verified = 0;
        // Counts each "verified tick " in the output; there must be one per digest line in the
        // record.
        for (std::size_t at = run.out.find("verified tick "); at != std::string::npos;
             at = run.out.find("verified tick ", at + 1))
            ++verified;
        EXPECT_EQ(verified, record.digests.size());
        EXPECT_NE(run.out.find("\ndecided tick "), std::string::npos);
        EXPECT_NE(run.out.find("\nend 3000\n"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    {
        std::string lying = text;
        // 13 is the length of "\ndigest 2000 ", so the value's first character is flipped.
        const auto at = lying.find("\ndigest 2000 ") + 13;
        lying[at] = lying[at] == '0' ? '1' : '0';
        FakeSpectatorPort port(SpectatorScript{listOfTwo, lying, 0, 1ms, true});
        const ViewRun run = runView(
            {"--live", "127.0.0.1:" + std::to_string(port.port()), "--match", "3", "--headless"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("brallo-view: live match 3: the digest of tick 2000 differs", 0),
                  0u)
            << run.err;
        // The program's fault is one line, prefixed with its name.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
    {
        FakeSpectatorPort port(SpectatorScript{listOfTwo, "refused no match 4\n", 0, 1ms, true});
        const ViewRun run = runView(
            {"--live", "127.0.0.1:" + std::to_string(port.port()), "--match", "4", "--headless"});
        EXPECT_EQ(run.status, 1);
        // The refusal is printed as it came, with one newline and nothing else.
        EXPECT_EQ(run.err, "refused no match 4\n");
    }
    {
        FakeSpectatorPort port(SpectatorScript{support::spectatorList({}), "", 0, 1ms, true});
        const ViewRun run = runView({"--live", "127.0.0.1:" + std::to_string(port.port())});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("no match is running on 127.0.0.1:"), std::string::npos) << run.err;
    }
    // Each of these is a bad option, status 2: port 0, a port that is not a number, --match
    // without --live, a record file together with --live, and no arguments at all.
    EXPECT_EQ(runView({"--live", "127.0.0.1:0"}).status, 2);
    EXPECT_EQ(runView({"--live", "127.0.0.1:x"}).status, 2);
    EXPECT_EQ(runView({"--match", "3"}).status, 2);
    EXPECT_EQ(runView({"some.txt", "--live", "127.0.0.1"}).status, 2);
    EXPECT_EQ(runView({}).status, 2);
}

}  // namespace
}  // namespace brallo
