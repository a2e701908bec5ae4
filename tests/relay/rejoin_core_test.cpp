// Rejoining a fast match, the relay's side from memory with made-up times: seat tokens at the
// start, seats kept when a connection breaks, the rejoin's answer (setup, history, a fresh token)
// against what the other players heard, and every token that must be refused: malformed, forged,
// reused, expired, of a finished match, without the greeting of version 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <tuple>

#include "brallo/fast/rejoin.h"
#include "brallo/record/record.h"
#include "core_fixture.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;
using test::Messages;
using test::RecordFolder;

class RejoinCore : public test::CoreFixture {
  public:
    /// Seats kept `rejoinWithin`; silence plays no part here.
    static test::CoreSetup seats(std::chrono::milliseconds rejoinWithin = 60s,
                                 std::string recordDir = {}) {
        return {.timeout = 100s, .rejoinWithin = rejoinWithin, .recordDir = std::move(recordDir)};
    }
    void start(std::chrono::milliseconds rejoinWithin = 60s) {
        CoreFixture::start(seats(rejoinWithin));
    }
    ClientId join(std::string_view greeting = "fast? 2") { return CoreFixture::join(greeting); }
    /// Two fast clients of version 2 in a started match; keeps them with their tokens.
    void pair() {
        // Both clients greet with version 2; each token comes from that client's first messages.
        std::tie(a_, b_) = startPair(seats(), "fast? 2");
        tokenA_ = tokenOf(fresh(a_));
        tokenB_ = tokenOf(fresh(b_));
    }
    // Takes the line right after "mode fast" as the seat; any other layout adds a failure and
    // returns an empty token.
    static std::string tokenOf(const Messages& messages) {
        for (std::size_t i = 0; i + 1 < messages.size(); ++i)
            if (messages[i] == "mode fast") {
                auto token = fast::parseSeat(messages[i + 1]);
                if (token) return *token;
            }
        ADD_FAILURE() << "no seat right after mode fast in " << testing::PrintToString(messages);
        return {};
    }
    /// A new connection that greets with version 2 and rejoins with `token`.
    ClientId rejoin(std::string_view token, std::string_view greeting = "fast? 2") {
        // Greets, discards the answer, then sends the rejoin line built by fast::formatRejoin.
        ClientId id = relay_->connect(now_);
        say(id, {greeting});
        fresh(id);
        say(id, {fast::formatRejoin(token)});
        return id;
    }

    ClientId a_ = 0, b_ = 0;
    std::string tokenA_, tokenB_;
};

/// Per tick, the commands of every player, from `k`/`t` messages as a client keeps them.
using Ticks = std::vector<std::vector<std::string>>;
// "k<seat> <command>" changes that seat's entry in now, and each "t" line appends a copy of now.
// For example, with now {"___","___"}, "k0 jr_" then "t1 -" appends {"jr_","___"}. .at throws on a
// seat outside now.
void followStream(const Messages& messages, Ticks& ticks, std::vector<std::string>& now) {
    for (const std::string& m : messages) {
        if (m[0] == 'k')
            now.at(std::stoul(m.substr(1, m.find(' ') - 1))) = m.substr(m.find(' ') + 1);
        if (m[0] == 't') ticks.push_back(now);
    }
}

TEST_F(RejoinCore, EveryClientOfVersionTwoHearsItsOwnTokenAfterTheMode) {
    pair();
    EXPECT_TRUE(fast::isToken(tokenA_));
    EXPECT_TRUE(fast::isToken(tokenB_));
    EXPECT_NE(tokenA_, tokenB_);
    // A client of version 1 and a relay with rejoin off hand out none.
    start();
    ClientId one = join("fast? 1");
    ClientId two = join("fast? 2");
    Messages toOne = fresh(one), toTwo = fresh(two);
    EXPECT_EQ(toOne.front(), "fast 1 10");
    EXPECT_EQ(toOne.back(), "mode fast");
    EXPECT_EQ(toTwo.front(), "fast 2 10");
    EXPECT_TRUE(fast::parseSeat(toTwo.back()));
    start(0ms);
    ClientId off = join();
    // The second join fills the two seats so that the match starts.
    join();
    EXPECT_EQ(fresh(off).back(), "mode fast");
}

TEST_F(RejoinCore, ABrokenConnectionKeepsTheSeatIdleAndTheRejoinHearsTheMatchFromTheStart) {
    pair();
    // "c<n> <cmd>" sets a command from tick n on: the replay below has jr_ from its first tick and
    // _ls from its third.
    say(a_, {"c1 jr_"});
    say(b_, {"c3 _ls"});
    at(50ms);
    // Dropped at 50 ms, tick 5; the seat is kept for the default 60 s instead of being given up.
    relay_->drop(a_, "disconnected", now_);
    collect();
    EXPECT_TRUE(
        logged("match 1: player 0 (client 1) lost its connection at tick 5: disconnected; "
               "its seat is kept for 60 s"))
        << testing::PrintToString(log_);
    // The match runs on with one live player and one kept seat.
    EXPECT_EQ(relay_->matchCount(), 1u);
    at(100ms);
    say(b_, {"c11 c__"});
    at(150ms);
    Messages toB = fresh(b_);
    // While kept, the seat's command is idle, sent to b as "k0 ___".
    EXPECT_NE(std::find(toB.begin(), toB.end(), "k0 ___"), toB.end()) << "the held seat idles";
    Ticks heard;
    std::vector<std::string> commands(2, "___");
    followStream(toB, heard, commands);

    ClientId back = rejoin(tokenA_);
    Messages answer = fresh(back);
    EXPECT_FALSE(closed_.count(back));
    ASSERT_GE(answer.size(), 4u);
    // Rejoining at 150 ms, the last field is the tick reached, 15 with 10 ms ticks.
    EXPECT_EQ(answer[0], "resume 2 0 11 15");
    EXPECT_EQ(answer[1], "map flat\n");
    EXPECT_EQ(answer[2], ".");
    // The history replays to the commands b heard, tick by tick.
    Ticks replayed;
    std::vector<std::string> now(2, "___");
    std::size_t i = 3;
    // History lines start with 'h'. An item with ticks == 0 sets a seat's command; any other item
    // repeats the current commands for that many ticks, so expanding them must give exactly the 15
    // ticks b heard.
    for (; i < answer.size() && answer[i][0] == 'h'; ++i) {
        for (const auto& item : fast::parseHistory(answer[i])) {
            if (item.ticks == 0) now.at(static_cast<std::size_t>(item.player)) = item.command;
            for (std::int64_t t = 0; t < item.ticks; ++t) replayed.push_back(now);
        }
    }
    ASSERT_EQ(replayed.size(), 15u);
    EXPECT_EQ(replayed[0], (std::vector<std::string>{"jr_", "___"}));
    EXPECT_EQ(replayed[2], (std::vector<std::string>{"jr_", "_ls"}));
    EXPECT_EQ(replayed, heard);
    // Exactly one line follows the history: a new seat token, different from the one just used.
    ASSERT_EQ(i + 1, answer.size());
    auto fresh1 = fast::parseSeat(answer[i]);
    ASSERT_TRUE(fresh1);
    EXPECT_NE(*fresh1, tokenA_);
    EXPECT_TRUE(logged("match 1: player 0 (client 3) rejoined at tick 15"));
    EXPECT_EQ(relay_->counters().rejoins, 1u);

    // It plays on: its commands land, and both hear the ticks.
    say(back, {"c17 __s"});
    // Discards what b heard up to now so the next check starts at tick 16.
    fresh(b_);
    at(170ms);
    EXPECT_EQ(fresh(back), (Messages{"t16 -", "k0 __s", "t17 20"}));
    EXPECT_EQ(fresh(b_), (Messages{"t16 -", "k0 __s", "t17 -"}));
    EXPECT_FALSE(closed_.count(b_));
}

// After a reset error at 30 ms and a rejoin at 40 ms, a command for tick 5 reaches both clients as
// "k0 _r_".
TEST_F(RejoinCore, TheRejoinedClientsCommandsReachTheOthers) {
    pair();
    at(30ms);
    relay_->drop(a_, "connection error: reset", now_);
    collect();
    at(40ms);
    ClientId back = rejoin(tokenA_);
    fresh(back);
    fresh(b_);
    say(back, {"c5 _r_"});
    at(50ms);
    EXPECT_EQ(fresh(back), (Messages{"k0 _r_", "t5 10"}));
    EXPECT_EQ(fresh(b_), (Messages{"k0 _r_", "t5 -"}));
}

struct RefusedCase {
    const char* name;
    // Runs after pair(), so it may advance time, drop players or end the match before returning
    // the token.
    std::function<std::string(RejoinCore&)> setUp;  ///< returns the token to try
    const char* refusal;                            ///< the refusal line holds this
    std::string greeting = "fast? 2";
};

class RejoinRefusal : public RejoinCore, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RejoinRefusal, IsAClearLineAndACloseAndNothingElse) {
    const RefusedCase& c = GetParam();
    pair();
    const std::string token = c.setUp(*this);
    // Kept to show that a refusal does not count as a rejoin.
    const auto rejoinsBefore = relay_->counters().rejoins;
    // Some setups end the match; the checks on the running match are then skipped.
    const bool matchRuns = relay_->matchCount() == 1;
    fresh(b_);
    ClientId id = rejoin(token, c.greeting);
    Messages toIt = fresh(id);
    ASSERT_FALSE(toIt.empty());
    EXPECT_EQ(toIt.back(), std::string("refused ") + c.refusal);
    EXPECT_TRUE(closed_.count(id));
    EXPECT_TRUE(logged("rejoin refused: " + std::string(c.refusal)))
        << testing::PrintToString(log_);
    EXPECT_EQ(relay_->counters().rejoins, rejoinsBefore);
    if (matchRuns) {
        // The match runs on as before for everyone still in it.
        EXPECT_FALSE(closed_.count(b_));
        // at takes a time since the start, so this moves 20 ms past the current time and b must
        // hear at least one tick.
        at(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - started_) + 20ms);
        Messages toB = fresh(b_);
        EXPECT_FALSE(toB.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejoinRefusal,
    testing::Values(
        RefusedCase{"malformed", [](RejoinCore&) { return std::string("xyz"); }, "malformed token"},
        RefusedCase{"upperCase",
                    [](RejoinCore& c) {
                        std::string t = c.tokenA_;
                        // An upper-cased token is malformed, while 32 'a' characters are
                        // well-formed but unknown.
                        for (char& ch : t) ch = static_cast<char>(std::toupper(ch));
                        return t;
                    },
                    "malformed token"},
        RefusedCase{"forged", [](RejoinCore&) { return std::string(32, 'a'); }, "unknown token"},
        RefusedCase{"reused",
                    [](RejoinCore& c) {
                        // Each rejoin hands out a fresh token, so once a has rejoined, the old
                        // token is refused as used.
                        auto& r = c;
                        r.at(20ms);
                        r.relay_->drop(r.a_, "disconnected", r.now_);
                        r.collect();
                        ClientId back = r.rejoin(r.tokenA_);
                        r.fresh(back);
                        return r.tokenA_;
                    },
                    "the token is no longer good: it was used already"},
        RefusedCase{"expired",
                    [](RejoinCore& c) {
                        auto& r = c;
                        r.at(20ms);
                        r.relay_->drop(r.a_, "disconnected", r.now_);
                        r.collect();
                        // 60030 ms is more than 60 s past the drop at 20 ms, so the seat was given
                        // up.
                        r.at(60030ms);
                        return r.tokenA_;
                    },
                    "the token is no longer good: its seat was given up, not reclaimed within "
                    "60 s"},
        RefusedCase{"finishedMatch",
                    [](RejoinCore& c) {
                        auto& r = c;
                        r.at(20ms);
                        // Both players leave with bye, which ends the match, so the token's match
                        // is gone.
                        r.relay_->drop(r.a_, "left the match (bye)", r.now_);
                        r.relay_->drop(r.b_, "left the match (bye)", r.now_);
                        r.collect();
                        return r.tokenA_;
                    },
                    "the token is no longer good: its match has ended"},
        RefusedCase{"endedWhileKept",
                    [](RejoinCore& c) {
                        auto& r = c;
                        r.at(20ms);
                        r.relay_->drop(r.a_, "disconnected", r.now_);
                        r.relay_->drop(r.b_, "left the match (bye)", r.now_);
                        r.collect();
                        // With b gone and a's seat given up, no seat is left and the match ends;
                        // that reason wins over expiry.
                        r.at(60030ms);  // a's seat given up: the match ends
                        return r.tokenA_;
                    },
                    "the token is no longer good: its match has ended"},
        RefusedCase{"protocolBreak",
                    [](RejoinCore& c) {
                        auto& r = c;
                        // "z" is an unknown message that drops a for good, so its token is dead
                        // with it.
                        r.say(r.a_, {"z"});
                        return r.tokenA_;
                    },
                    "the token is no longer good: its player was dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither a version-1 greeting nor no greeting may rejoin; both are closed, and the token stays
// good for its owner afterwards.
TEST_F(RejoinCore, ARejoinNeedsTheGreetingOfVersionTwo) {
    pair();
    ClientId old = rejoin(tokenA_, "fast? 1");
    EXPECT_TRUE(closed_.count(old));
    EXPECT_TRUE(logged("expected \"count?\", got \"rejoin "));
    ClientId none = relay_->connect(now_);
    say(none, {fast::formatRejoin(tokenA_)});
    EXPECT_TRUE(closed_.count(none));
    // The token is still good for its owner.
    relay_->drop(a_, "disconnected", now_);
    collect();
    ClientId back = rejoin(tokenA_);
    EXPECT_FALSE(closed_.count(back));
    // The match was joined at time 0, so the tick reached is still 0.
    EXPECT_EQ(fresh(back).front(), "resume 2 0 11 0");
}

// A rejoin while a's connection is still open closes the old connection and takes over its seat.
TEST_F(RejoinCore, ARejoinReplacesAConnectionTheRelayStillHolds) {
    pair();
    at(30ms);
    ClientId back = rejoin(tokenA_);
    EXPECT_TRUE(closed_.count(a_)) << "the old connection goes";
    EXPECT_FALSE(closed_.count(back));
    EXPECT_TRUE(logged("player 0 (client 1) replaced by a rejoin"));
    fresh(back);
    at(40ms);
    // At 40 ms only tick 4 is new, with no command change, so the client hears just "t4 -".
    EXPECT_EQ(fresh(back), (Messages{"t4 -"}));
}

// Seats are kept for 1 s: b, dropped at 10 ms, still holds its seat at 1000 ms and is dropped at
// 1010 ms. a, dropped at 1030 ms, keeps the match alive until its own second runs out.
TEST_F(RejoinCore, ASeatNotReclaimedIsDroppedAsAnyPlayerAndTheLastEndsTheMatch) {
    const RecordFolder dir("rejoin-expiry");
    std::tie(a_, b_) = startPair(seats(1s, dir.path()), "fast? 2");
    say(b_, {"c1 _r_"});
    at(10ms);
    relay_->drop(b_, "disconnected", now_);
    collect();
    at(20ms);
    at(1000ms);
    EXPECT_FALSE(logged("dropped at tick"));
    at(1010ms);
    EXPECT_TRUE(
        logged("match 1: player 1 (client 2) dropped at tick 102: its seat was not "
               "reclaimed within 1 s"))
        << testing::PrintToString(log_);
    at(1030ms);
    relay_->drop(a_, "disconnected", now_);  // kept too
    collect();
    EXPECT_EQ(relay_->matchCount(), 1u) << "a kept seat holds the match";
    // Steps 10 ms at a time to 2040 ms, past a's 1 s limit; once a's seat is given up no seat is
    // left and the match ends.
    for (auto ms = 1040ms; ms <= 2040ms; ms += 10ms) at(ms);
    EXPECT_EQ(relay_->matchCount(), 0u);
    EXPECT_TRUE(logged("summary: 203 ticks")) << testing::PrintToString(log_);
    EXPECT_TRUE(logged("drops player 1 at tick 102, player 0 at tick 204"))
        << testing::PrintToString(log_);
    std::ifstream in(dir.record());
    record::Recording recording = record::readRecording(in);
    // Seat 1 is "___" while kept (ticks[1]) and "" once it is dropped (ticks[101]).
    ASSERT_EQ(recording.ticks.size(), 203u);
    EXPECT_EQ(recording.ticks[0], (std::vector<std::string>{"___", "_r_"}));
    EXPECT_EQ(recording.ticks[1], (std::vector<std::string>{"___", "___"})) << "kept: idle";
    EXPECT_EQ(recording.ticks[101], (std::vector<std::string>{"___", ""})) << "dropped: gone";
    EXPECT_TRUE(recording.finished);
}

// bye drops a player at once, with no kept seat; the second bye ends the match, and both are
// counted under "left".
TEST_F(RejoinCore, AClientThatSaysByeIsDroppedAtOnce) {
    pair();
    at(10ms);
    say(a_, {"bye"});
    EXPECT_TRUE(closed_.count(a_));
    EXPECT_TRUE(logged("dropped at tick 2: left the match (bye)"));
    say(b_, {"bye"});
    EXPECT_EQ(relay_->matchCount(), 0u);
    EXPECT_EQ(relay_->counters().drops.at("left"), 2u);
}

}  // namespace
}  // namespace brallo::relay
