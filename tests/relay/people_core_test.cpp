// The people of a fast match on the relay core, from memory with made-up times: names before
// "ok" (and the refusal of bad ones), the names at the start, chat passed on within its rate and
// refused for its text, round trips passed on, and all of it in the log, the record, the match
// views and the spectators' list. Clients of version 1 and of the game's protocol hear nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "brallo/record/record.h"
#include "core_fixture.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;
using test::Messages;
using test::RecordFolder;

// Drives the relay core from memory; start fixes the player count and an optional record directory
// and leaves the other settings to CoreFixture.
class PeopleCore : public test::CoreFixture {
  protected:
    void start(std::int32_t players, std::string recordDir = {}) {
        CoreFixture::start({.players = players, .recordDir = std::move(recordDir)});
    }
    /// The messages a client got that are not ticks (`t`) or command changes (`k`).
    Messages people(ClientId id) {
        // Like fresh, this reads the client's new messages, so a later fresh or people call does
        // not return them again; only ticks and command changes are dropped from the result.
        Messages out;
        for (auto& m : fresh(id))
            if (m[0] != 't' && m[0] != 'k') out.push_back(m);
        return out;
    }
};

// --- Names ---

struct NameCase {
    const char* name;
    // Lines sent after the greeting, in order; the last one is the line that gets refused.
    std::vector<std::string> said;  ///< after "fast? 2"
    const char* refusal;            ///< the line the client hears before the close
    const char* logLine;            ///< a log line holds this
};

class Names : public PeopleCore, public testing::WithParamInterface<NameCase> {};

// Each bad name must give a refusal line as the client's last message, a close, a log line with
// the name escaped, and exactly one drop counted under "protocol".
TEST_P(Names, ABadNameIsRefusedWithALineAndClosed) {
    const NameCase& c = GetParam();
    start(2);
    ClientId id = relay_->connect(now_);
    say(id, {"fast? 2"});
    for (const auto& m : c.said) say(id, m);
    Messages heard = fresh(id);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), c.refusal);
    EXPECT_TRUE(closed_.count(id));
    EXPECT_TRUE(logged(c.logLine)) << log_.back();
    // drops is keyed by reason; .at throws if no protocol drop was counted.
    EXPECT_EQ(relay_->counters().drops.at("protocol"), 1u);
}

// Cases are an empty name, 17 characters where 16 is the limit, an escape byte, non-ASCII and
// invalid bytes, a leading space (the second space after "name" belongs to the name), and a second
// name after "count?". Bytes outside printable ASCII appear in the log as \xHH; the lambda names
// each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Names,
    testing::Values(NameCase{"empty",
                             {"name "},
                             "refused name: a name needs at least one character",
                             "bad name \"\""},
                    NameCase{"tooLong",
                             {"name seventeen chars!!"},
                             "refused name: a name has at most 16 characters",
                             "bad name \"seventeen chars!!\""},
                    NameCase{"controlByte",
                             {"name a\x1b[2Jb"},
                             "refused name: a name holds printable ASCII only",
                             "bad name \"a\\x1B[2Jb\""},
                    NameCase{"notAscii",
                             {"name caf\xC3\xA9"},
                             "refused name: a name holds printable ASCII only",
                             "bad name \"caf\\xC3\\xA9\""},
                    NameCase{"invalidUtf8",
                             {"name \xFF\xFE"},
                             "refused name: a name holds printable ASCII only",
                             "bad name \"\\xFF\\xFE\""},
                    NameCase{"leadingSpace",
                             {"name  ann"},
                             "refused name: a name neither starts nor ends with a space",
                             "bad name \" ann\""},
                    NameCase{"secondName",
                             {"name ann", "count?", "name bob"},
                             "refused name: a second name",
                             "bad name \"bob\": a second name"}),
    [](const auto& info) { return std::string(info.param.name); });

// For a version-1 greeting and for no greeting at all, "name ann" is an unknown message: no
// refusal line, a close, and a log line saying "count?" was expected.
TEST_F(PeopleCore, ANameFromAClientOfVersionOneOrOfTheGameBreaksTheProtocolAsBefore) {
    start(2);
    for (std::string_view greeting : {"fast? 1", ""}) {
        ClientId id = relay_->connect(now_);
        if (!greeting.empty()) say(id, {greeting});
        // Discards the answer to the greeting so that the check below sees only what follows the
        // name.
        fresh(id);
        say(id, {"name ann"});
        EXPECT_TRUE(fresh(id).empty()) << "no refusal line, as for any unknown message";
        EXPECT_TRUE(closed_.count(id));
        EXPECT_TRUE(logged("expected \"count?\", got \"name ann\""));
    }
}

// Once the client is in a match, a name is out of place and breaks the protocol.
TEST_F(PeopleCore, ANameAfterOkBreaksTheProtocol) {
    start(2);
    ClientId a = join("fast? 2");
    say(a, {"name ann"});
    EXPECT_TRUE(closed_.count(a));
    EXPECT_TRUE(logged("\"name ann\" while waiting for the match to start"));
}

// Seats 0 and 2 greet with version 2 and give names; seat 1 speaks version 1 with no name. Each
// version-2 client hears "mode fast", its seat token, then one "n<seat> <name>" line per named
// seat, so no n1 line is sent.
TEST_F(PeopleCore, ClientsOfVersionTwoHearEveryNameAfterModeFastAndOthersNothing) {
    start(3);
    ClientId a = join("fast? 2", "ann");
    ClientId b = join("fast? 1");
    ClientId c = join("fast? 2", "Big Bob");
    EXPECT_TRUE(logged("client " + std::to_string(a) + " is named \"ann\""));
    // After "mode fast" a client of version 2 hears its seat token, then the names.
    const Messages toA = fresh(a);
    ASSERT_GE(toA.size(), 4u);
    EXPECT_EQ(toA[toA.size() - 4], "mode fast");
    // rfind with position 0 checks that the line begins with "seat ".
    EXPECT_EQ(toA[toA.size() - 3].rfind("seat ", 0), 0u) << toA[toA.size() - 3];
    EXPECT_EQ(Messages(toA.end() - 2, toA.end()), (Messages{"n0 ann", "n2 Big Bob"}));
    EXPECT_EQ(fresh(b).back(), "mode fast") << "version 1 hears no names";
    EXPECT_EQ(fresh(c).back(), "n2 Big Bob");
    EXPECT_TRUE(
        logged("match 1 names: player 0 \"ann\" (client 1), player 2 \"Big Bob\" (client 3)"));
    // The match view holds one name per seat, with "" for the seat that gave none.
    const MatchView view = relay_->matchViews().front();
    EXPECT_EQ(view.names, (std::vector<std::string>{"ann", "", "Big Bob"}));
}

// A client with no greeting puts the match in lockstep: ann hears "mode lockstep" and no names,
// and b gets its plain setup lines and GoOn.
TEST_F(PeopleCore, AMatchWithAClientOfTheGameHearsNoNamesAndKeepsItsBytes) {
    start(2);
    ClientId a = join("fast? 2", "ann");
    ClientId b = join("");
    Messages toA = fresh(a);
    EXPECT_EQ(Messages(toA.end() - 2, toA.end()), (Messages{"mode lockstep", "GoOn"}));
    EXPECT_EQ(fresh(b), (Messages{"2", "1", "11", "map flat\n", ".", "GoOn"}));
    // In lockstep each client sends a raw command; at the tick it hears the other player's index
    // and command, then GoOn.
    say(a, {"j__"});
    say(b, {"_r_"});
    // at moves the fake clock to 10 ms after the start, which runs the first tick.
    at(10ms);
    EXPECT_EQ(fresh(a), (Messages{"1", "_r_", "GoOn"}));
    EXPECT_EQ(fresh(b), (Messages{"0", "j__", "GoOn"}));
    // The name still shows where the relay names players.
    EXPECT_EQ(relay_->matchViews().front().names, (std::vector<std::string>{"ann", ""}));
}

// --- Chat ---

class Chat : public PeopleCore {
  protected:
    /// ann (version 2), bob (version 2) and a client of version 1 in a started fast match.
    void SetUp() override {
        // Seats 0 and 1 are ann and bob, seat 2 the version-1 client; the fresh calls clear all
        // setup messages so every test starts with empty inboxes.
        start(3);
        ann = join("fast? 2", "ann");
        bob = join("fast? 2", "bob");
        old = join("fast? 1");
        fresh(ann), fresh(bob), fresh(old);
    }
    ClientId ann = 0, bob = 0, old = 0;
};

// A chat line is "m" plus text; every version-2 client, the sender included, gets "m<seat> <text>"
// with the bytes unchanged, while the log escapes non-ASCII bytes as \xHH, so the raw bytes never
// reach it.
TEST_F(Chat, ALineGoesToEveryClientOfVersionTwoAndIsLoggedEscaped) {
    say(ann, "mgood game \xE2\x9C\x93");
    EXPECT_EQ(fresh(ann), (Messages{"m0 good game \xE2\x9C\x93"})) << "the sender's confirmation";
    EXPECT_EQ(fresh(bob), (Messages{"m0 good game \xE2\x9C\x93"}));
    EXPECT_TRUE(fresh(old).empty());
    EXPECT_TRUE(logged("match 1: player 0 \"ann\" (client 1) says \"good game \\xE2\\x9C\\x93\""));
    EXPECT_FALSE(logged("\xE2\x9C\x93"));
    EXPECT_EQ(relay_->counters().chatLines, 1u);
}

TEST_F(Chat, ALineFromAClientOfVersionOneBreaksTheProtocol) {
    say(old, "mhello");
    EXPECT_TRUE(closed_.count(old));
    EXPECT_TRUE(fresh(ann).empty());
}

struct BadLine {
    const char* name;
    std::string text;
    const char* problem;
};

class BadChat : public Chat, public testing::WithParamInterface<BadLine> {};

// A refused line reaches nobody, does not close the sender, counts in chatRefused and is logged
// with its reason. Every log byte must be printable ASCII, so the bad bytes were escaped.
TEST_P(BadChat, IsDroppedWithALogLineAndNothingElse) {
    say(bob, "m" + GetParam().text);
    EXPECT_TRUE(fresh(ann).empty());
    EXPECT_TRUE(fresh(bob).empty());
    EXPECT_FALSE(closed_.count(bob)) << "a bad line is no protocol break";
    EXPECT_TRUE(logged("player 1 \"bob\" (client 2): chat line dropped (" +
                       std::string(GetParam().problem) + ")"))
        << log_.back();
    for (const std::string& line : log_)
        for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
    EXPECT_EQ(relay_->counters().chatRefused, 1u);
    // The match goes on: bob's next line passes.
    say(bob, "mok");
    // bob's earlier refused line used one of his burst, and this one still passes.
    EXPECT_EQ(fresh(ann), (Messages{"m1 ok"}));
}

// The case names give each line's fault. Adjacent literals such as "a\xC2\x9B" "31m" stop a hex
// escape from absorbing the hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadChat,
    testing::Values(BadLine{"empty", "", "an empty chat line"},
                    BadLine{"tooLong", std::string(121, 'x'), "a chat line has at most 120 bytes"},
                    BadLine{"escape", "red \x1b[31mtext",
                            "a chat line holds no control characters"},
                    BadLine{"newline", "two\nlines", "a chat line holds no control characters"},
                    BadLine{"del", "a\x7f", "a chat line holds no control characters"},
                    BadLine{"c1Control",
                            "a\xC2\x9B"
                            "31m",
                            "a chat line holds no control characters"},
                    BadLine{"bidiOverride",
                            "abc\xE2\x80\xAE"
                            "cba",
                            "a chat line holds no control characters"},
                    BadLine{"invalidUtf8", "caf\xE9", "a chat line is UTF-8"},
                    BadLine{"overlong", "\xC0\xAF", "a chat line is UTF-8"},
                    BadLine{"surrogate", "\xED\xA0\x80", "a chat line is UTF-8"},
                    BadLine{"cutShort", "ab\xE2\x9C", "a chat line is UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten lines at one instant: four pass as the burst, six count as flooded, and the whole run gets
// one "chats faster than" log line. At 500 ms no line has come back; at 1000 ms one does, and the
// summary counts 7 dropped, the six plus "too soon".
TEST_F(Chat, AFloodIsCutToABurstThenALineASecond) {
    for (int i = 0; i < 10; ++i) say(ann, "mline " + std::to_string(i));
    EXPECT_EQ(people(bob), (Messages{"m0 line 0", "m0 line 1", "m0 line 2", "m0 line 3"}));
    EXPECT_EQ(relay_->counters().chatFlooded, 6u);
    EXPECT_EQ(loggedCount("chats faster than"), 1u) << "one line for the run";
    // Half a second later still nothing; a second later one more line.
    at(500ms);
    say(ann, "mtoo soon");
    EXPECT_TRUE(people(bob).empty());
    at(1000ms);
    say(ann, "mnext");
    EXPECT_EQ(people(bob), (Messages{"m0 next"}));
    EXPECT_TRUE(logged("player 0 \"ann\" (client 1): 7 chat lines were dropped"));
    // bob's own bucket is untouched.
    people(ann);  // ann's own lines came back to her
    say(bob, "mme too");
    EXPECT_EQ(people(ann), (Messages{"m1 me too"}));
    EXPECT_FALSE(closed_.count(ann));
}

// Bad lines use up the rate as well: of 1000 lines at one instant, only the four of the burst are
// examined and logged as refused, and the other 996 count as flooded, so the log grows no faster
// than the rate allows.
TEST_F(Chat, AFloodOfBadLinesLogsNoMoreThanTheRateAllows) {
    for (int i = 0; i < 1000; ++i) say(ann, "m\x1b");
    EXPECT_EQ(loggedCount("chat line dropped"), 4u);
    EXPECT_EQ(relay_->counters().chatRefused, 4u);
    EXPECT_EQ(relay_->counters().chatFlooded, 996u);
    EXPECT_FALSE(closed_.count(ann));
}

// "r<ms>" reports a round trip; the others get "r<seat> <ms>", the sender and version-1 clients
// get nothing. The 300 ms report is not passed on but still updates the view to 50; at 1000 ms one
// passes again. 1000000 is malformed and closes bob.
TEST_F(Chat, RoundTripsGoToTheOthersAtMostOnceASecond) {
    say(ann, "r42");
    EXPECT_EQ(people(bob), (Messages{"r0 42"}));
    EXPECT_TRUE(people(ann).empty()) << "not back to the sender";
    EXPECT_TRUE(fresh(old).empty());
    at(300ms);
    say(ann, "r50");
    EXPECT_TRUE(people(bob).empty());
    EXPECT_EQ(relay_->matchViews().front().roundTripsMs[0], std::optional<std::int64_t>(50));
    at(1000ms);
    say(ann, "r7");
    EXPECT_EQ(people(bob), (Messages{"r0 7"}));
    say(bob, "r1000000");
    EXPECT_TRUE(closed_.count(bob)) << "a malformed round trip breaks the protocol";
}

// For 12 s, past the 10 s timeout, ann sends only round trips and is still connected, so these
// messages count as activity.
TEST_F(Chat, PeopleMessagesKeepASilentClient) {
    // Only chat and round trips for longer than --timeout (10 s): not silent.
    for (int s = 1; s <= 12; ++s) {
        at(std::chrono::milliseconds(s * 1000));
        say(ann, "r5");
        say(old, {"p1"});
        say(bob, {"p1"});
    }
    EXPECT_FALSE(closed_.count(ann));
}

// --- The record, the views and the spectators' list ---

TEST_F(PeopleCore, ThreeNamedPlayersOneChattingAreInTheRecordAndTheSpectatorsList) {
    const RecordFolder dir("people-record");
    start(3, dir.path());
    ClientId a = join("fast? 2", "ann");
    // "-" is a valid name; in the spectators' list it appears as %2D, and the space in "Big Bob"
    // as %20, so each name stays one space-free token.
    ClientId b = join("fast? 2", "-");
    ClientId c = join("fast? 2", "Big Bob");
    at(10ms);
    say(b, "mhi all");
    at(30ms);
    say(b, "mgg \xF0\x9F\x91\x8D");

    ClientId spectator = relay_->connectSpectator(now_, "test");
    collect();
    // raw_ holds the spectator's bytes as received, so the list line is matched as one string.
    const std::string listText = raw_[spectator];
    EXPECT_NE(
        listText.find("match 1 map flat players 3 tick 3 points 0 0 0 names ann %2D Big%20Bob\n"),
        std::string::npos)
        << listText;

    // Players of version 2 that leave say so; a broken connection would keep its seat.
    for (ClientId id : {a, b, c}) say(id, {"bye"});
    // Read once all three have said bye, which ends the match so the record is finished.
    std::ifstream in(dir.record());
    const record::Recording recording = record::readRecording(in);
    // Names and chat take the record to recordVersionPeople.
    EXPECT_EQ(recording.version, record::recordVersionPeople);
    EXPECT_EQ(recording.names, (std::vector<std::string>{"ann", "-", "Big Bob"}));
    // Each entry holds tick, seat and raw text: with 10 ms ticks, the line at 10 ms is tick 1 and
    // the one at 30 ms tick 3, both from seat 1.
    EXPECT_EQ(recording.chat,
              (std::vector<record::RecordedChat>{{1, 1, "hi all"}, {3, 1, "gg \xF0\x9F\x91\x8D"}}));
    EXPECT_TRUE(recording.finished);
}

// Two version-1 clients with no names leave the record at recordVersionDesyncs, with an empty name
// per seat.
TEST_F(PeopleCore, AFastMatchOfVersionOneKeepsRecordVersionThree) {
    const RecordFolder dir("people-v1");
    start(2, dir.path());
    ClientId a = join("fast? 1");
    ClientId b = join("fast? 1");
    at(10ms);
    for (ClientId id : {a, b}) relay_->drop(id, "disconnected", now_);
    std::ifstream in(dir.record());
    const record::Recording recording = record::readRecording(in);
    EXPECT_EQ(recording.version, record::recordVersionDesyncs);
    EXPECT_EQ(recording.names, (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace brallo::relay
