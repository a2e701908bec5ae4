// Rejoining from the client's side, in memory: the codec of version 2's messages (tokens, the
// resume head, the history in runs) and the reading of a rejoin's answer against the lockstep
// play of a scripted match: the re-simulated world is the match's, and every broken answer is
// refused with its reason.
#include "brallo/fast/rejoin.h"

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

// 32 lower-case hex characters, the form isToken accepts.
const std::string token(32, 'e');
// A second valid token, handed out by the relay's seat message in the answers below.
const std::string nextToken = "0123456789abcdef0123456789abcdef";

using testing_support::ScriptedConnection;

/// The changes of a script as the relay keeps them, up to tick `ticks`.
std::vector<HistoryChange> changesOf(const std::vector<std::vector<std::string>>& script,
                                     std::size_t ticks) {
    // Records each tick and player whose command differs from the tick before, with the command
    // normalized. Tick 0 is the baseline and yields nothing.
    std::vector<HistoryChange> changes;
    for (std::size_t t = 1; t <= ticks; ++t)
        for (std::size_t p = 0; p < script[t].size(); ++p)
            if (script[t][p] != script[t - 1][p])
                changes.push_back({int64_t(t), int32_t(p), normalizeCommand(script[t][p])});
    return changes;
}

TEST(RejoinCodec, TokensSeatsAndRejoins) {
    EXPECT_TRUE(isToken(token));
    EXPECT_TRUE(isToken(nextToken));
    // A token must be exactly 32 lower-case hex characters: upper case, a 'g', or 31 or 33
    // characters are all refused.
    for (std::string_view bad : std::initializer_list<std::string_view>{
             "", "0123", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg",
             "0123456789abcdef0123456789abcdef0"})
        EXPECT_FALSE(isToken(bad)) << bad;
    EXPECT_EQ(parseSeat(formatSeat(nextToken)), nextToken);
    // Text that is not a seat message gives nullopt, but a seat message with a malformed token
    // throws.
    EXPECT_EQ(parseSeat("t1 -"), std::nullopt) << "not a seat: the tick stream's";
    EXPECT_THROW(parseSeat("seat 12"), FastProtocolError);
    EXPECT_EQ(parseRejoin(formatRejoin(token)), token);
    // parseRejoin checks only the prefix, so an empty token comes back as "".
    EXPECT_EQ(parseRejoin("rejoin "), "");
    EXPECT_EQ(parseRejoin("count?"), std::nullopt);
    EXPECT_EQ(formatRefused("unknown token"), "refused unknown token");
}

TEST(RejoinCodec, TheResumeHeadIsStrict) {
    const ResumeMsg head{4, 3, 4294967295u, 112500};
    EXPECT_EQ(formatResume(head), "resume 4 3 4294967295 112500");
    EXPECT_EQ(parseResume(formatResume(head)), head);
    // Per the table, the fields are players (1..4096), own seat (below players), seed (fits 32
    // bits) and tick. The head is strict about spacing and leading zeros, unlike parseNumber's
    // acceptance of "007".
    for (std::string_view bad :
         {"resume 4 4 1 1", "resume 0 0 1 1", "resume 4097 0 1 1", "resume 4 0 4294967296 1",
          "resume 4 0 1", "resume 4 0 1 1 ", "resume 4 0 1 1 9", "resume 4 -1 1 1",
          "resume  4 0 1 1", "resume 4 0 1 x", "resum 4 0 1 1", "resume 4 0 01 1", ""})
        EXPECT_THROW(parseResume(bad), FastProtocolError) << bad;
}

TEST(RejoinCodec, TheHistoryPacksTheChangesInRunsAndReadsBackTickByTick) {
    const auto script = scriptCommands(4, 3000, 5);
    // 2990 ticks of a four-player script must split into messages of at most 255 characters each.
    const auto messages = formatHistory(changesOf(script, 2990), 2990);
    std::vector<std::string> now(4, "___");
    std::size_t tick = 0;
    for (const std::string& m : messages) {
        EXPECT_LE(m.size(), 255u);
        for (const HistoryItem& item : parseHistory(m)) {
            // An item with ticks 0 is a change of one player's command. Any other item plays that
            // many ticks with the commands current so far.
            if (item.ticks == 0) {
                now.at(std::size_t(item.player)) = item.command;
                continue;
            }
            for (int64_t i = 0; i < item.ticks; ++i) {
                ++tick;
                ASSERT_LT(tick, script.size());
                for (std::size_t p = 0; p < 4; ++p)
                    ASSERT_EQ(now[p], normalizeCommand(script[tick][p])) << tick << " " << p;
            }
        }
    }
    EXPECT_EQ(tick, 2990u);
    EXPECT_EQ(formatHistory({}, 0), std::vector<std::string>{});
    EXPECT_EQ(formatHistory({}, 7), std::vector<std::string>{"h+7"});
    // The changes at tick 1 come before "+3", which covers ticks 1-3; then tick 4's change and
    // "+6" cover ticks 4-9, 3+6=9 in all. "x_s" is written normalized as "__s".
    EXPECT_EQ(formatHistory({{1, 0, "jr_"}, {1, 1, "x_s"}, {4, 0, "___"}}, 9),
              std::vector<std::string>{"h0jr_ 1__s +3 0___ +6"});
    EXPECT_EQ(parseHistory("h12c_s +5"), (std::vector<HistoryItem>{{0, 12, "c_s"}, {5, 0, ""}}));
    // Inside history, a run of 0, a missing number, spacing errors, a short command or an unknown
    // letter ("h0xr_") all throw, unlike normalizeCommand's replacement with "_".
    for (std::string_view bad : {"h", "h ", "h+0", "h+", "h+-1", "h0jr", "h0jrx", "h0xr_", "hx___",
                                 "h+1 ", "h+1  0___", "h 0___", "k0 ___", "h0___+1"})
        EXPECT_THROW(parseHistory(bad), FastProtocolError) << bad;
}

constexpr int32_t players = 3, me = 1;
constexpr uint32_t seed = 7;

/// The relay's answer to a rejoin at tick `confirmed` of `script`.
std::deque<std::string> answer(const std::vector<std::vector<std::string>>& script,
                               std::size_t confirmed) {
    // The answer runs in this order: resume head, the config text "map map1\n", a "." line, the
    // history messages, then the seat message with the next token.
    std::deque<std::string> out{formatResume({players, me, seed, int64_t(confirmed)}), "map map1\n",
                                "."};
    for (auto& m : formatHistory(changesOf(script, confirmed), int64_t(confirmed)))
        out.push_back(m);
    out.push_back(formatSeat(nextToken));
    return out;
}

// The config and map name are checked through setupWorld, but the returned world is startWorld's,
// so it matches the lockstep reference.
game::World makeWorld(int32_t p, int32_t m, uint32_t s, std::string_view config) {
    EXPECT_EQ(config, "map map1\n");
    std::string mapName;
    game::World world = setupWorld(p, m, s, config, mapName);
    EXPECT_EQ(mapName, "map1");
    return startWorld(p, m, s);
}

TEST(Rejoin, CatchesUpToTheRelaysWorldAndPlaysOn) {
    const auto script = scriptCommands(players, 700, 41);
    const auto ref = lockstep(startWorld(players, me, seed), script);
    ScriptedConnection relay;
    relay.incoming = answer(script, 600);
    std::vector<int64_t> shown;
    // The callback runs once per re-simulated tick, and each world's digest must equal the
    // lockstep one after that tick's step.
    Resumed resumed = rejoin(relay, token, 16, makeWorld, [&](int64_t tick, const game::World& w) {
        shown.push_back(tick);
        EXPECT_EQ(game::digest(w), ref.afterStep[std::size_t(tick)]);
    });
    EXPECT_EQ(relay.sent, std::vector<std::string>{formatRejoin(token)});
    EXPECT_EQ(resumed.token, nextToken);
    EXPECT_EQ(resumed.tickMs, 16);
    EXPECT_EQ(resumed.predictor.confirmedTick(), 600);
    EXPECT_EQ(game::digest(resumed.predictor.confirmed()), ref.after[600]);
    ASSERT_EQ(shown.size(), 600u);
    EXPECT_EQ(shown.back(), 600);
    // Only the rejoin line went out: catching up sends no digests.
    EXPECT_TRUE(relay.sent.size() == 1) << "no digest reports for the ticks caught up";

    // The match plays on from there with the stream of tick 601 on, and keeps the token.
    Match match(relay, std::move(resumed.predictor), 16, 0);
    match.setSeatToken(resumed.token);
    int64_t now = 0;
    for (std::size_t t = 601; t <= 700; ++t) {
        for (std::size_t p = 0; p < players; ++p)
            if (script[t][p] != script[t - 1][p])
                relay.incoming.push_back(formatPlayerCommand(int64_t(p), script[t][p]));
        relay.incoming.push_back(formatTick(int64_t(t), std::nullopt));
        // A seat message arrives mid-stream at tick 650.
        if (t == 650) relay.incoming.push_back(formatSeat(token));
        now += 16'000;
        match.frame(now, [](const game::World&) { return std::string("___"); });
    }
    EXPECT_EQ(game::digest(match.confirmed()), ref.after[700]);
    EXPECT_EQ(match.seatToken(), token) << "a later seat message replaces the token";
    // lastHeardUs follows the time of the last frame that received messages.
    EXPECT_EQ(match.lastHeardUs(), now);
}

TEST(Rejoin, RefusesEveryBrokenAnswerWithItsReason) {
    const auto script = scriptCommands(players, 100, 43);
    struct Case {
        const char* name;
        std::function<void(std::deque<std::string>&)> damage;
        const char* says;
        bool refusal = false;
    };
    // refusal marks the cases expected to throw RejoinRefused. The others must throw
    // ProtocolError, and each message must contain says.
    const Case cases[] = {
        {"refused", [](auto& a) { a = {"refused unknown token"}; },
         "refused the rejoin: unknown token", true},
        {"refusedRaw", [](auto& a) { a = {"refused \x1b[2Jx"}; }, "\\x1B[2Jx", true},
        {"nothing", [](auto& a) { a.clear(); }, "did not come in time"},
        {"noSeat", [](auto& a) { a.pop_back(); }, "did not come in time"},
        {"notResume", [](auto& a) { a.front() = "2"; }, "Expected \"resume ...\""},
        {"shortOfItsTick",
         [](auto& a) {
             // The head claims tick 101, but the history covers only 100.
             a.front() = formatResume({players, me, seed, 101});
         },
         "history ends at tick 100, not at 101"},
        {"pastItsTick",
         [](auto& a) {
             // The head claims tick 99, but the history covers 100, so it runs past.
             a.front() = formatResume({players, me, seed, 99});
         },
         "runs past its tick 99"},
        {"playerOutOfRange", [](auto& a) { a.insert(a.begin() + 3, "h3___"); },
         "names player 3 of 3"},
        {"badItem", [](auto& a) { a.insert(a.begin() + 3, "h0jr"); }, "Bad item"},
        {"badSeat", [](auto& a) { a.back() = "seat 1"; }, "32 lower-case"},
        {"somethingElse", [](auto& a) { a.back() = "t101 -"; }, "Expected \"seat ...\""},
        {"tooLong",
         [](auto& a) {
             // A head tick of 20 million is refused as more than a rejoin re-simulates.
             a.front() = formatResume({players, me, seed, 20'000'000});
         },
         "more than a rejoin re-simulates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedConnection relay;
        relay.incoming = answer(script, 100);
        // Each case damages a fresh, otherwise valid answer.
        c.damage(relay.incoming);
        try {
            rejoin(relay, token, 16, makeWorld);
            ADD_FAILURE() << "taken";
        } catch (const RejoinRefused& e) {
            EXPECT_TRUE(c.refusal);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        } catch (const ProtocolError& e) {
            EXPECT_FALSE(c.refusal);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace brallo::fast
