// The spectator's connection against a stand-in spectator port: a well-formed stream in small
// pieces arrives whole; hostile ones (garbage, lies, over-long lines, a refusal, a relay that
// closes early or falls silent) end with the right error, bounded in time and memory.
#include "brallo/spectate/spectator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "match.h"
#include "spectator_port.h"

namespace brallo::spectate {
namespace {

using namespace std::chrono_literals;
using support::FakeSpectatorPort;
using support::SpectatorScript;

// Match 7 is the one without points, which is what the first test checks.
const std::string listOfTwo =
    support::spectatorList({"match 3 map map1 players 2 tick 40 points 0 0",
                            "match 7 map map1 players 2 tick 0 points -"});

// A short silence limit, so the cases where the port falls silent end quickly.
SpectateLimits quickLimits() {
    SpectateLimits limits;
    limits.silence = 400ms;
    return limits;
}

TEST(Spectator, ReadsTheListAndAStreamThatArrivesInPieces) {
    const std::string record = viewtest::aiRecord(2, 300, 5, true);
    // The stream goes out in pieces of 97 bytes, and the port closes after the script.
    SpectatorScript script{listOfTwo, record, 97, 1ms, true};
    FakeSpectatorPort port(script);
    Spectator spectator("127.0.0.1", port.port(), quickLimits());
    // Index 1 is match 7, whose points are absent.
    const auto& matches = spectator.readList();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1].number, 7);
    EXPECT_FALSE(matches[1].points);
    spectator.watch(7);
    int64_t seen = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // poll returns true once the whole stream is read. The tick count may only grow between polls,
    // and the 20-second bound stops a hang.
    while (!spectator.poll(50ms)) {
        EXPECT_GE(spectator.reader().ticks(), seen) << "ticks only grow";
        seen = spectator.reader().ticks();
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
    }
    // A finished stream stays finished on a further poll.
    EXPECT_TRUE(spectator.poll(0ms)) << "a whole stream stays whole";
    const record::Recording whole = viewtest::parse(record);
    EXPECT_EQ(spectator.reader().recording().ticks, whole.ticks);
    EXPECT_EQ(spectator.reader().recording().digests, whole.digests);
    // The spectator sent exactly one line to the port, the watch request.
    EXPECT_EQ(port.received(), std::vector<std::string>{"watch 7"});
}

struct Hostile {
    // The test's name, the stream after the list, the piece size with 0 meaning one piece, whether
    // the port closes afterwards, a fragment of the expected error, and the ticks read before the
    // fault.
    const char* name;
    std::string stream;
    std::size_t piece;
    bool closeAfter;
    const char* saying;
    int64_t ticks;  ///< received before the fault
};

class SpectatorHostile : public testing::TestWithParam<Hostile> {};

TEST_P(SpectatorHostile, EndsWithTheRightErrorAndKeepsWhatCameBefore) {
    // Faults in the record text throw RecordError, while connection faults such as closing or
    // silence throw SpectateError. Either must contain the fragment on one line, and the ticks
    // already read must survive the fault.
    const Hostile& c = GetParam();
    FakeSpectatorPort port(SpectatorScript{listOfTwo, c.stream, c.piece, 1ms, c.closeAfter});
    Spectator spectator("127.0.0.1", port.port(), quickLimits());
    spectator.readList();
    spectator.watch(3);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
        while (!spectator.poll(50ms)) ASSERT_LT(std::chrono::steady_clock::now() - start, 20s);
    } catch (const record::RecordError& e) {
        error = e.what();
    } catch (const SpectateError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find(c.saying), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(spectator.reader().ticks(), c.ticks);
}

const std::string ai = viewtest::aiRecord(2, 120, 5, true);
// Everything before the first "tick 1 " line, that is the record header alone.
const std::string aiHead = ai.substr(0, ai.find("tick 1 "));
std::string upToTick(int64_t tick) {
    // The record through the newline that ends tick t's line, found as the newline before "tick
    // t+1 ". upToTick(10) ends right after the tick 10 line.
    return ai.substr(0, ai.find("\ntick " + std::to_string(tick + 1) + " ") + 1);
}

// Cases with closeAfter false keep the port open, so only the silence limit ends them.
// closedInTheHeader cuts after 30 bytes, inside the header's third line. textAfterEnd appends a
// tick after the full 120-tick record's end line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpectatorHostile,
    testing::Values(
        Hostile{"garbage", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0'), 0, true,
                "record line 1", 0},
        Hostile{"endlessLine", aiHead + std::string(1 << 20, 'x'), 4096, true, "a line longer than",
                0},
        Hostile{"overLongTick", upToTick(10) + "tick 11 " + std::string(500, '_') + "\n", 0, true,
                "a line longer than 88 bytes", 10},
        Hostile{"lyingEndCount", upToTick(60) + "end 61\n", 0, true, "end line counts 61 ticks",
                60},
        Hostile{"tickSkipped", upToTick(30) + "tick 32 ___ ___\n", 0, true,
                "expected tick number 31", 30},
        Hostile{"hugeConfig", "brallo-record 2\nplayers 2\nseed 1\nconfig 70000\n", 0, true,
                "bad number \"70000\" after config", 0},
        Hostile{"tooManyPlayers", "brallo-record 2\nplayers 5000\n", 0, true,
                "bad number \"5000\" after players", 0},
        Hostile{"closedBeforeEnd", upToTick(80), 0, true,
                "closed the connection before the end line", 80},
        Hostile{"closedInALine", upToTick(80) + "tick 81 __", 0, true, "torn line", 80},
        Hostile{"closedInTheHeader", aiHead.substr(0, 30), 0, true, "record line 3: torn line", 0},
        Hostile{"silentAfterTick", upToTick(40), 0, false, "nothing arrived from the relay", 40},
        Hostile{"silentInALine", upToTick(40) + "tick 4", 0, false,
                "nothing arrived from the relay", 40},
        Hostile{"textAfterEnd", ai + "tick 121 ___ ___\n", 0, true, "text after the end line",
                120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spectator, ARefusalIsItsOwnErrorInOnePieceOrByteByByte) {
    // Piece 0 sends the refusal in one write and piece 1 byte by byte. Both must give the refusal
    // line, without its newline, as the error text.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        FakeSpectatorPort port(
            SpectatorScript{listOfTwo, "refused no match 9\n", piece, 1ms, true});
        Spectator spectator("127.0.0.1", port.port(), quickLimits());
        spectator.readList();
        spectator.watch(9);
        try {
            while (!spectator.poll(50ms)) {
            }
            ADD_FAILURE() << "no refusal";
        } catch (const SpectateRefused& e) {
            EXPECT_EQ(std::string(e.what()), "refused no match 9");
        }
    }
}

TEST(Spectator, AListThatNeverEndsAndAClosedPortAreErrors) {
    // The list stops mid-line and the port stays open, so readList must end through the silence
    // limit, well within 5 seconds.
    FakeSpectatorPort port(
        SpectatorScript{"brallo-spectate 1\nmatch 1 map map1", "", 0, 1ms, false});
    Spectator spectator("127.0.0.1", port.port(), quickLimits());
    const auto start = std::chrono::steady_clock::now();
    try {
        spectator.readList();
        ADD_FAILURE() << "read a list";
    } catch (const SpectateError& e) {
        EXPECT_NE(std::string(e.what()).find("nothing arrived"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    uint16_t closed = 0;
    {
        // The fake port is destroyed at the end of this block, leaving a port number nothing
        // listens on.
        FakeSpectatorPort gone(SpectatorScript{});
        closed = gone.port();
    }
    try {
        // The constructor connects at once, so it is the one that throws.
        Spectator none("127.0.0.1", closed, quickLimits());
        ADD_FAILURE() << "connected to a closed port";
    } catch (const SpectateError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot connect to the spectator port 127.0.0.1:"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace brallo::spectate
