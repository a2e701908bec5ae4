// The fast client's negotiation and session driver over a scripted connection in memory: what it
// sends, the confirmed match it plays, and the relay messages it refuses.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "brallo/fast/match.h"
#include "scripted_connection.h"
#include "scripted_match.h"

namespace brallo::fast {
namespace {

using testing_support::lockstep;
using testing_support::scriptCommands;
using testing_support::startWorld;

using testing_support::ScriptedConnection;

// Each case sends exactly "fast? 2" and nothing else; only "fast 1 …" or "fast 2 …" yields a reply
// with version and tick length, while version 3, a bare count, an empty line, silence and a closed
// line all yield nothing.
TEST(FastNegotiation, FastOnlyForTheFastAnswer) {
    struct Case {
        std::optional<std::string> answer;  ///< nothing: silence
        bool closes;
        std::optional<FastReply> expected;
    };
    const Case cases[] = {
        {"fast 1 16", false, FastReply{1, 16}},
        {"fast 1 30", false, FastReply{1, 30}},
        {"fast 2 16", false, FastReply{2, 16}},
        {"fast 3 16", false, std::nullopt},
        {"2", false, std::nullopt},  // a relay of the game's protocol answering "count?"
        {"", false, std::nullopt},
        {std::nullopt, false, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    // Each case gets a fresh connection, so sent holds only that case's messages.
    for (const Case& c : cases) {
        ScriptedConnection relay;
        if (c.answer) relay.incoming.push_back(*c.answer);
        relay.closed = c.closes;
        EXPECT_EQ(negotiate(relay), c.expected) << c.answer.value_or("(none)");
        EXPECT_EQ(relay.sent, std::vector<std::string>{"fast? 2"});
    }
}

// Three players, and the client under test sits in seat 2.
constexpr int32_t players = 3, me = 2;

/// Queues tick t of the script as the relay sends it.
void queueTick(ScriptedConnection& relay, const std::vector<std::vector<std::string>>& script,
               std::size_t t, std::optional<int64_t> margin = 10) {
    // Only players whose command changed since tick t-1 get a command message, so t starts at 1
    // with script[0] as the baseline. For example, a player going from "___" at tick 4 to "_l_" at
    // tick 5 produces one command message before the tick 5 message.
    for (std::size_t p = 0; p < script[t].size(); ++p) {
        if (script[t][p] != script[t - 1][p]) relay.incoming.push_back(formatPlayerCommand(int64_t(p), script[t][p]));
    }
    relay.incoming.push_back(formatTick(int64_t(t), margin));
}

// Every confirmed step must match the reference world after that tick. The client sends "jr_"
// every frame, while the relay's commands for seat 2 come from the script.
TEST(FastMatch, SendsItsTicksAndPlaysTheConfirmedMatch) {
    const auto script = scriptCommands(players, 200, 17);
    const auto ref = lockstep(startWorld(players, me), script);
    ScriptedConnection relay;
    Match match(relay, startWorld(players, me), 16, 0);
    std::vector<int64_t> stepped;
    match.onConfirmedStep([&](int64_t tick, const game::World& world) {
        stepped.push_back(tick);
        EXPECT_EQ(game::digest(world), ref.afterStep[static_cast<std::size_t>(tick)]);
    });

    int64_t now = 0;
    std::size_t confirmed = 0;
    const auto own = [&](const game::World&) { return std::string("jr_"); };
    while (confirmed < 200) {
        now += 16'000;
        // The relay runs two ticks behind the client's frames.
        if (now >= 3 * 16'000) queueTick(relay, script, ++confirmed);
        match.frame(now, own);
    }
    EXPECT_EQ(game::digest(match.confirmed()), ref.after[200]);
    ASSERT_EQ(stepped.size(), 200u);
    EXPECT_EQ(stepped.back(), 200);

    // Its commands go out in tick order, one per tick; digests of the ticks 50, 100, ...; pings.
    int64_t nextCommand = 1;
    std::vector<std::string> digests;
    int pings = 0;
    // Each sent text is parsed back and sorted: command messages must run 1, 2, 3, … with "jr_",
    // digest messages are kept, and anything else is counted as a ping.
    for (const std::string& text : relay.sent) {
        auto message = parseClientMessage(text);
        if (auto* c = std::get_if<CommandMsg>(&message)) {
            EXPECT_EQ(c->tick, nextCommand++);
            EXPECT_EQ(c->command, "jr_");
        } else if (std::get_if<DigestMsg>(&message)) {
            digests.push_back(text);
        } else {
            ++pings;
        }
    }
    // The client runs ahead of the confirmed tick, so it has sent commands for at least tick 200
    // by the end.
    EXPECT_GE(nextCommand, 200);
    EXPECT_EQ(digests, (std::vector<std::string>{formatDigest(50, ref.afterStep[50]),
                                                 formatDigest(100, ref.afterStep[100]),
                                                 formatDigest(150, ref.afterStep[150]),
                                                 formatDigest(200, ref.afterStep[200])}));
    EXPECT_GE(pings, 10);  // 3.2 s at a few a second
    const MatchStats stats = match.stats();
    EXPECT_EQ(stats.confirmedTick, 200);
    // ticksAhead is the gap between the predicted present and confirmed tick 200.
    EXPECT_EQ(stats.ticksAhead, stats.presentTick - 200);
}

// After 100 confirmed ticks, player 0's live field in the confirmed world is changed by hand, so
// the digest for tick 100 no longer matches. The relay's "x100" then names that tick, and the
// client must rebuild so that tick 120 matches the reference, with exactly one rebuild.
TEST(FastMatch, MismatchRebuildsTheConfirmedWorld) {
    const auto script = scriptCommands(players, 120, 23);
    const auto ref = lockstep(startWorld(players, me), script);
    ScriptedConnection relay;
    Match match(relay, startWorld(players, me), 16, 0);
    for (std::size_t t = 1; t <= 100; ++t) queueTick(relay, script, t);
    match.frame(1000, [](const game::World&) { return std::string("___"); });
    match.predictorForTest().confirmedForTest().players[0].live = 1;
    ASSERT_NE(game::digest(match.confirmed()), ref.after[100]);

    relay.incoming.push_back("x100");
    for (std::size_t t = 101; t <= 120; ++t) queueTick(relay, script, t);
    match.frame(2000, [](const game::World&) { return std::string("___"); });
    EXPECT_EQ(game::digest(match.confirmed()), ref.after[120]);
    EXPECT_EQ(match.stats().rollback.rebuilds, 1);
}

TEST(FastMatch, RefusesWhatBreaksTheProtocol) {
    const std::vector<std::vector<std::string>> cases = {
        {"t2 -"},                 // a tick skipped
        {"t1 -", "t1 -"},         // a tick twice
        {"k3 ___"},               // no player 3 among 3
        {"x50"},                  // a digest never sent
        {"t1 -", "x1"},           // not a digest tick
        {"GoOn"},                 // the game's protocol
        {"k0 __"},                // a short command
        {"t1 +3"},                // a signed margin
    };
    // Each case runs on a fresh match, and the message printed on failure is the last one, which
    // is the one that breaks the protocol.
    for (const auto& messages : cases) {
        ScriptedConnection relay;
        relay.incoming.assign(messages.begin(), messages.end());
        Match match(relay, startWorld(players, me), 16, 0);
        EXPECT_THROW(match.frame(1000, [](const game::World&) { return std::string("___"); }),
                     ProtocolError)
            << messages.back();
    }
}

// Tick 1 is confirmed before the closed stream is reached, so the runtime_error comes after that
// progress and confirmedTick still reads 1.
TEST(FastMatch, TheEndOfTheStreamReachesTheCaller) {
    ScriptedConnection relay;
    relay.incoming.push_back("t1 -");
    relay.closed = true;
    Match match(relay, startWorld(players, me), 16, 0);
    EXPECT_THROW(match.frame(1000, [](const game::World&) { return std::string("___"); }),
                 std::runtime_error);
    EXPECT_EQ(match.confirmedTick(), 1);
}

}  // namespace
}  // namespace brallo::fast
