// The relay's side of the fast protocol from memory with made-up times: the greeting, the mode
// at the start, ticks confirmed at their deadlines whatever the clients do, late and early
// commands, desync reports, and every limit on what a hostile client may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "brallo/frame/frame.h"
#include "brallo/record/record.h"
#include "core_fixture.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;
using test::CoreSetup;
using test::Messages;
using test::RecordFolder;

class FastCore : public test::CoreFixture {
  protected:
    /// Two clients of fast version 1 in a started fast match, their setup answers forgotten.
    std::pair<ClientId, ClientId> fastPair(const CoreSetup& setup = {}) {
        // startPair greets both clients with version 1. forget then drops their setup answers, so
        // each test hears only what follows.
        auto [a, b] = startPair(setup, "fast? 1");
        forget({a, b});
        return {a, b};
    }
};

// --- Negotiation ---

struct GreetingCase {
    const char* name;
    std::vector<std::string> said;
    Messages answers;        ///< what the client hears, setup answers included
    // Checked as a substring of any log line, not only the last one.
    const char* dropReason;  ///< a log line holds this; empty: not dropped
    std::chrono::milliseconds tick = 10ms;
};

class FastGreeting : public FastCore, public testing::WithParamInterface<GreetingCase> {};

TEST_P(FastGreeting, IsAnsweredOnceAndFirst) {
    const GreetingCase& c = GetParam();
    // The tick length matters to the greeting: with 0 ms or 5000 ms the answer is "no" instead of
    // the fast mode and tick.
    start({.players = 2, .tick = c.tick});
    ClientId id = relay_->connect(now_);
    for (const auto& m : c.said) say(id, {m});
    EXPECT_EQ(fresh(id), c.answers);
    // A client is expected to be closed exactly when the case names a reason.
    EXPECT_EQ(closed_.count(id) > 0, std::string_view(c.dropReason) != "");
    if (std::string_view(c.dropReason) != "") {
        EXPECT_TRUE(logged(c.dropReason)) << lastLog();
    }
}

// The cases cover the version choice (a client asking above 2 is told 2), refusals that keep the
// game protocol, and greetings that break the setup order, each with the answers heard before the
// drop.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastGreeting,
    testing::Values(
        GreetingCase{"versionOne", {"fast? 1", "count?"}, {"fast 1 10", "2"}, ""},
        GreetingCase{"versionTwo", {"fast? 2", "count?"}, {"fast 2 10", "2"}, ""},
        GreetingCase{"laterVersionGetsOurs", {"fast? 7"}, {"fast 2 10"}, ""},
        GreetingCase{"noClockNoFast", {"fast? 1", "count?"}, {"no", "2"}, "", 0ms},
        GreetingCase{"tickTooLongForClients", {"fast? 1"}, {"no"}, "", 5000ms},
        GreetingCase{"versionZero", {"fast? 0"}, {}, "protocol break: bad greeting"},
        GreetingCase{"notANumber", {"fast? x"}, {}, "protocol break: bad greeting"},
        GreetingCase{"noSpace", {"fast?"}, {}, "expected \"count?\", got \"fast?\""},
        GreetingCase{"twice", {"fast? 1", "fast? 1"}, {"fast 1 10"}, "expected \"count?\""},
        GreetingCase{"afterTheFirstQuestion", {"count?", "fast? 1"}, {"2"}, "expected \"me?\""},
        GreetingCase{"questionsOutOfOrder",
                     {"fast? 1", "me?"},
                     {"fast 1 10"},
                     "expected \"count?\", got \"me?\""},
        GreetingCase{"fastMessageBeforeStart",
                     {"fast? 1", "c1 ___"},
                     {"fast 1 10"},
                     "expected \"count?\", got \"c1 ___\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastCore, ClientsOfTheGameProtocolHearNoModeAndNoClock) {
    start();
    ClientId a = join("");
    ClientId b = join("");
    // The setup answers come in order: the count 2, the client's index 0, seed 11, the
    // configuration text, then "." and the first "GoOn". There is no mode line and no clock.
    EXPECT_EQ(fresh(a), (Messages{"2", "0", "11", "map flat\n", ".", "GoOn"}));
    EXPECT_EQ(fresh(b).back(), "GoOn");
    at(1s);
    // At 1 s with no commands, lockstep sends nothing, because the tick waits for every client.
    EXPECT_TRUE(fresh(a).empty()) << "lockstep waits for the commands";
    EXPECT_EQ(relay_->counters().fastMatches, 0u);
}

TEST_F(FastCore, AMixedMatchPlaysByTheGameRulesForEveryone) {
    start();
    ClientId a = join("fast? 1");
    ClientId b = join("");
    Messages toA = fresh(a);
    ASSERT_GE(toA.size(), 2u);
    // A fast client in a match with a game-protocol client is told "mode lockstep" just before its
    // first "GoOn".
    EXPECT_EQ(Messages(toA.end() - 2, toA.end()), (Messages{"mode lockstep", "GoOn"}));
    EXPECT_EQ(fresh(b).back(), "GoOn");
    say(a, {"j__"});
    say(b, {"_r_"});
    at(10ms);  // the game's pace: --tick-ms between two "GoOn"
    EXPECT_EQ(fresh(a), (Messages{"1", "_r_", "GoOn"}));
    EXPECT_EQ(fresh(b), (Messages{"0", "j__", "GoOn"}));
    EXPECT_FALSE(relay_->matchViews().front().fast);
}

TEST_F(FastCore, BotsCountAsFast) {
    // There are three places and bots fill them at once, so a single fast client starts a match
    // with two bots.
    start({.players = 3, .fillBotsAfter = 0ms});
    ClientId a = join("fast? 1");
    // startPair is not used here, so the match start that at() counts from is set by hand.
    started_ = now_;
    EXPECT_EQ(fresh(a).back(), "mode fast");
    EXPECT_TRUE(logged("match 1 plays fast"));
    at(100ms);
    Messages toA = fresh(a);
    // 100 ms of 10 ms ticks confirms ten ticks, counted by the messages starting with "t".
    EXPECT_EQ(std::count_if(toA.begin(), toA.end(), [](auto& m) { return m[0] == 't'; }), 10);
    EXPECT_EQ(toA.back(), "t10 -");
}

// --- The relay's clock ---

TEST_F(FastCore, TicksAreConfirmedAtTheirDeadlinesWithoutAnyMessage) {
    auto [a, b] = fastPair();
    // The first deadline is one tick after the start, even though neither client has said
    // anything.
    EXPECT_EQ(relay_->nextDeadline(), started_ + 10ms);
    at(9ms);
    EXPECT_TRUE(fresh(a).empty());
    at(30ms);
    // Three deadlines have passed by 30 ms, so three ticks are confirmed at once, each with "-"
    // for a client that sent no command.
    EXPECT_EQ(fresh(a), (Messages{"t1 -", "t2 -", "t3 -"}));
    EXPECT_EQ(fresh(b), (Messages{"t1 -", "t2 -", "t3 -"}));
    EXPECT_EQ(relay_->nextDeadline(), started_ + 40ms);
    EXPECT_EQ(relay_->counters().ticks, 3u);
    EXPECT_EQ(relay_->counters().fastMatches, 1u);
    auto views = relay_->matchViews();
    EXPECT_TRUE(views.front().fast);
    // The open tick is the one after the last confirmed: 3 are confirmed, so 4 is open.
    EXPECT_EQ(views.front().tick, 4) << "the open tick";
    EXPECT_TRUE(views.front().awaited.empty());
}

TEST_F(FastCore, ACommandOnTimeLandsAtItsTickNormalisedWithItsMargin) {
    auto [a, b] = fastPair();
    at(4ms);
    say(a, {"c1 jx!"});
    at(10ms);
    // The command arrived at 4 ms for tick 1, which is due at 10 ms, so a's margin is 10 − 4 = 6.
    // b, which sent nothing, gets "-". "jx!" is normalised to "j__" and sent to both as k0, player
    // 0's command.
    EXPECT_EQ(fresh(a), (Messages{"k0 j__", "t1 6"}));
    EXPECT_EQ(fresh(b), (Messages{"k0 j__", "t1 -"}));
    at(20ms);
    // a's command did not change, so tick 2 carries no k line.
    EXPECT_EQ(fresh(a), (Messages{"t2 -"})) << "changes only";
}

TEST_F(FastCore, ALateCommandLandsAtTheNextOpenTick) {
    auto [a, b] = fastPair();
    // The relay's timer has not fired yet: the tick whose deadline passed is confirmed first.
    now_ = started_ + 12ms;
    say(b, {"c1 _r_"});
    EXPECT_EQ(fresh(b), (Messages{"t1 -"}));
    at(20ms);
    // Tick 1's deadline was 10 ms and the command came at 12 ms, so its margin is −2 and it lands
    // at tick 2.
    EXPECT_EQ(fresh(b), (Messages{"k1 _r_", "t2 -2"}));
    EXPECT_EQ(fresh(a), (Messages{"t1 -", "k1 _r_", "t2 -"}));
}

TEST_F(FastCore, TheHighestTagAtMostTheTickWinsAndTheLaterArrivalOfATag) {
    auto [a, b] = fastPair();
    at(1ms);
    say(a, {"c1 j__", "c2 c__", "c5 __s", "c1 _l_"});
    at(10ms);
    // There are two commands tagged 1, and the later arrival, "_l_", wins. The margin is 10 − 1 =
    // 9.
    EXPECT_EQ(fresh(a), (Messages{"k0 _l_", "t1 9"}));
    at(20ms);
    // Tag 2 applies at tick 2, which is due at 20 ms, so the margin is 19.
    EXPECT_EQ(fresh(a), (Messages{"k0 c__", "t2 19"}));
    at(50ms);
    // No tag covers ticks 3 and 4, so nothing changes until tag 5 at tick 5, with margin 50 − 1 =
    // 49.
    EXPECT_EQ(fresh(a), (Messages{"t3 -", "t4 -", "k0 __s", "t5 49"}));
    // Tags 6 (late) and 7 both waiting at tick 7: 7 is the newest and supersedes 6.
    now_ = started_ + 55ms;
    say(a, {"c7 _r_"});
    now_ = started_ + 65ms;
    say(a, {"c6 j__"});
    at(80ms);
    // Tag 7 came at 55 ms for a 70 ms deadline, so its margin is 15. Tag 6 arrived after tick 6's
    // 60 ms deadline and, being lower, does not replace tag 7 at tick 7.
    EXPECT_EQ(fresh(a), (Messages{"t6 -", "k0 _r_", "t7 15", "t8 -"}));
}

TEST_F(FastCore, ALaggingClientSlowsOnlyItself) {
    auto [a, b] = fastPair();
    for (int tick = 1; tick <= 100; ++tick) {
        // a sends each command 3 ms before its tick's deadline, so every margin is 3.
        at(std::chrono::milliseconds(tick * 10 - 3));
        say(a, {"c" + std::to_string(tick) + (tick % 2 ? " j__" : " ___")});
        at(std::chrono::milliseconds(tick * 10));
        Messages toA = fresh(a);
        ASSERT_FALSE(toA.empty());
        EXPECT_EQ(toA.back(), "t" + std::to_string(tick) + " 3") << "on time at tick " << tick;
    }
    // b's command for tick 50 comes half a second late: it lands at tick 101.
    at(1005ms);
    say(b, {"c50 _r_"});
    at(1010ms);
    // Tick 50's deadline was 500 ms and the command came at 1005 ms, so the margin is 500 − 1005 =
    // −505.
    EXPECT_EQ(fresh(b).back(), "t101 -505");
    EXPECT_EQ(relay_->counters().ticks, 101u);
}

TEST_F(FastCore, ASilentClientIsDroppedAndItsCommandBecomesIdleForGood) {
    auto [a, b] = fastPair({.timeout = 1s});
    say(b, {"c1 _r_"});
    for (int ms = 10; ms <= 1000; ms += 10) {
        at(std::chrono::milliseconds(ms));
        // a pings every 100 ms, so only b stays silent; b's last message was at 0 ms.
        if (ms % 100 == 0) say(a, {"p" + std::to_string(ms)});
    }
    EXPECT_TRUE(closed_.count(b));
    EXPECT_TRUE(logged("player 1 (client 2) dropped at tick 101: no message within 1000 ms"))
        << testing::PrintToString(log_);
    EXPECT_EQ(relay_->counters().drops.at("silent"), 1u);
    EXPECT_FALSE(closed_.count(a)) << "its pings keep it";
    fresh(a);
    at(1010ms);
    // Once b is dropped, its slot turns to the idle command "___" at the next tick, and the match
    // goes on.
    EXPECT_EQ(fresh(a), (Messages{"k1 ___", "t101 -"}));
    EXPECT_EQ(relay_->matchCount(), 1u);
}

TEST_F(FastCore, ADroppedPlayerTurnsIdleAtTheNextTickAndLeavesTheRecord) {
    const RecordFolder dir("fast-drop");
    auto [a, b] = fastPair({.recordDir = dir.path()});
    say(b, {"c1 _rs"});
    at(10ms);
    relay_->drop(b, "disconnected", now_);
    // collect picks up what the drop sent before the next tick.
    collect();
    at(20ms);
    EXPECT_EQ(fresh(a), (Messages{"k1 _rs", "t1 -", "k1 ___", "t2 -"}));
    relay_->drop(a, "disconnected", now_);
    std::ifstream in(dir.record());
    record::Recording recording = record::readRecording(in);
    EXPECT_EQ(recording.version, 3);
    // Each recorded tick lists the players' commands by index. After b left, its slot at tick 2 is
    // empty, although a heard "___" for it.
    EXPECT_EQ(recording.ticks, (std::vector<std::vector<std::string>>{{"___", "_rs"}, {"___", ""}}));
    // With both players gone, the record is expected to be marked finished.
    EXPECT_TRUE(recording.finished);
}

// --- Digests ---

TEST_F(FastCore, ADesyncIsReportedOnceWithItsTickUntilTheClientAgreesAgain) {
    const RecordFolder dir("fast-desync");
    auto [a, b] = fastPair({.recordDir = dir.path()});
    const auto path = dir.record();
    auto digestOf = [&](std::int64_t tick) {
        std::ifstream in(path);
        // The match is still running, so the record is read with readRecordingUpToCut.
        record::Recording recording = record::readRecordingUpToCut(in);
        for (const auto& d : recording.digests)
            if (d.tick == tick) {
                char hex[17];
                // Formats the 64-bit digest as 16 lowercase hex digits, zero-padded, which is the
                // form a "d" message carries.
                std::snprintf(hex, sizeof hex, "%016llx",
                              static_cast<unsigned long long>(d.digest));
                return std::string(hex);
            }
        ADD_FAILURE() << "no digest of tick " << tick;
        // After reporting the failure, returns sixteen zeros so that the lambda still yields a
        // digest-shaped string.
        return std::string(16, '0');
    };
    const std::string wrong = "0123456789abcdef";
    at(500ms);
    EXPECT_EQ(fresh(a).back(), "t50 -");
    fresh(b);
    say(a, {"d50 " + digestOf(50)});
    say(b, {"d50 " + wrong});
    EXPECT_TRUE(fresh(a).empty()) << "its digest agrees";
    // Only b, whose digest differs, hears "x50", which names the tick.
    EXPECT_EQ(fresh(b), (Messages{"x50"}));
    EXPECT_TRUE(logged("match 1: player 1 (client 2) out of step: its digest of tick 50 differs"));
    say(b, {"d50 " + wrong});
    at(1000ms);
    say(b, {"d100 " + wrong});
    fresh(a);
    // b has not agreed since its report, so further wrong digests bring no new x, and the count
    // stays at 1.
    EXPECT_EQ(fresh(b).back(), "t100 -") << "no second x while the client has not agreed";
    EXPECT_EQ(relay_->counters().desyncs, 1u);
    // Agrees again after its rebuild, then differs anew: a second report.
    at(1500ms);
    // An agreeing digest at tick 150 clears the report, so the wrong one at tick 200 is reported
    // afresh.
    say(b, {"d150 " + digestOf(150)});
    at(2000ms);
    say(b, {"d200 " + wrong});
    EXPECT_EQ(fresh(b).back(), "x200");
    EXPECT_EQ(relay_->counters().desyncs, 2u);
    relay_->drop(a, "disconnected", now_);
    relay_->drop(b, "disconnected", now_);
    std::ifstream in(path);
    record::Recording recording = record::readRecording(in);
    EXPECT_EQ(recording.version, 3);
    // Each desync is kept as a tick and a player index.
    EXPECT_EQ(recording.desyncs, (std::vector<record::RecordedDesync>{{50, 1}, {200, 1}}));
    // 2000 ms of 10 ms ticks gives 200 recorded ticks.
    EXPECT_EQ(recording.ticks.size(), 200u);
}

TEST_F(FastCore, WithoutAWorldAndBeyondTheKeptDigestsNothingIsCompared) {
    auto [a, b] = fastPair({.tick = 1ms, .world = false});
    at(100ms);
    say(a, {"d50 0123456789abcdef"});
    EXPECT_EQ(fresh(a).back(), "t100 -") << "no world, nothing to compare";
    std::tie(a, b) = fastPair({.tick = 1ms});
    at(3300ms);
    // With 1 ms ticks, digests come every 50 ticks, so at tick 3300 the one for tick 50 is 65
    // digests back, beyond those kept.
    say(a, {"d50 0123456789abcdef"});  // 65 digests ago
    EXPECT_EQ(fresh(a).back(), "t3300 -");
    EXPECT_EQ(relay_->counters().desyncs, 0u);
    say(a, {"d3300 0123456789abcdef"});
    EXPECT_EQ(fresh(a), (Messages{"x3300"}));
}

// --- Hostile clients ---

struct HostileCase {
    const char* name;
    std::chrono::milliseconds when;  ///< since the start (10 ms ticks)
    std::vector<std::string> said;
    const char* dropReason;  ///< empty: the client plays on
};

class FastHostile : public FastCore, public testing::WithParamInterface<HostileCase> {};

TEST_P(FastHostile, IsDroppedWithAReasonOrIgnoredNeverStallingTheMatch) {
    const HostileCase& c = GetParam();
    auto [a, b] = fastPair();
    at(c.when);
    std::string bytes;
    // All the messages go into one buffer and reach the relay in a single receive.
    for (const auto& m : c.said) frame::appendFrame(bytes, m);
    sayRaw(a, bytes);
    const bool dropped = std::string_view(c.dropReason) != "";
    EXPECT_EQ(closed_.count(a) > 0, dropped);
    if (dropped) {
        EXPECT_TRUE(logged("player 0 (client 1) dropped at tick")) << lastLog();
        EXPECT_TRUE(logged(c.dropReason)) << lastLog();
    }
    // The other client's ticks keep coming at their deadlines.
    fresh(b);
    // Five more 10 ms deadlines pass in 50 ms, so b must hear exactly five ticks whatever a did.
    at(c.when + 50ms);
    EXPECT_EQ(std::count_if(received_[b].begin(), received_[b].end(),
                            [](auto& m) { return m[0] == 't'; }),
              5);
}

// For example, numbered("c", 1, 3, " j__") gives "c1 j__", "c2 j__" and "c3 j__".
std::vector<std::string> numbered(const std::string& head, int from, int to,
                                  const std::string& tail) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(head + std::to_string(i) + tail);
    return out;
}

// At 0 ms the open tick is 1: tag 256 is accepted and tag 257 is dropped as more than 256 ahead.
// At 3000 ms, 512 waiting commands are kept and a 513th drops the client. At 480 ms, tick 48 is
// the last confirmed, so a digest of tick 50 lies after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastHostile,
    testing::Values(
        HostileCase{"commandFarAhead", 0ms, {"c257 j__"}, "more than 256 ahead"},
        HostileCase{"commandJustWithinReach", 0ms, {"c256 j__"}, ""},
        HostileCase{"commandForTickZero", 0ms, {"c0 j__"}, "protocol break: Bad tick number"},
        HostileCase{"commandForAPastTick", 200ms, {"c3 j__"}, ""},
        HostileCase{"commandTooShort", 0ms, {"c1 j_"}, "protocol break"},
        HostileCase{"commandWithSign", 0ms, {"c+1 j__"}, "protocol break"},
        HostileCase{"commandTickTooLong", 0ms, {"c0000000000000000001 j__"}, "protocol break"},
        HostileCase{"floodOfOneTag", 0ms, std::vector<std::string>(5000, "c1 j__"), ""},
        HostileCase{"mostCommandsWaiting", 3000ms, numbered("c", 1, 512, " j__"), ""},
        HostileCase{"tooManyCommandsWaiting", 3000ms, numbered("c", 1, 513, " j__"),
                    "more than 512 commands waiting"},
        HostileCase{
            "digestOfAFutureTick", 480ms, {"d50 0123456789abcdef"}, "after the confirmed tick 48"},
        HostileCase{"digestOfAnOddTick", 500ms, {"d49 0123456789abcdef"}, "protocol break"},
        HostileCase{"digestNotHex", 500ms, {"d50 0123456789abcdeg"}, "protocol break"},
        HostileCase{"pingFlood", 0ms, std::vector<std::string>(1000, "p1"), ""},
        HostileCase{"pingNotANumber", 0ms, {"p-1"}, "protocol break"},
        HostileCase{"unknownMessage", 0ms, {"z"}, "protocol break"},
        HostileCase{"emptyMessage", 0ms, {""}, "protocol break"},
        HostileCase{"gameCommand", 0ms, {"j__"}, "protocol break"},
        HostileCase{"setupQuestion", 0ms, {"count?"}, "protocol break"},
        HostileCase{"greetingAgain", 0ms, {"fast? 1"}, "protocol break"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastCore, PingsAreAnsweredAtOnceUpToTwentyASecond) {
    auto [a, b] = fastPair();
    at(1ms);
    std::string bytes;
    for (int i = 0; i < 30; ++i) frame::appendFrame(bytes, "p" + std::to_string(i));
    sayRaw(a, bytes);
    Messages toA = fresh(a);
    // Of 30 pings sent at once, only the first 20 are answered, q0 to q19.
    EXPECT_EQ(toA.size(), 20u);
    EXPECT_EQ(toA.front(), "q0");
    EXPECT_EQ(toA.back(), "q19");
    at(1001ms);
    fresh(a);
    // A second later, a new ping is answered at once again.
    say(a, {"p77"});
    EXPECT_EQ(fresh(a), (Messages{"q77"}));
}

}  // namespace
}  // namespace brallo::relay
