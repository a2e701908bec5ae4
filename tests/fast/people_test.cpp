// The people messages of fast protocol version 2 on the client's side: the codec of both
// directions (tables of good and malformed texts), the name sent after the greeting, and the
// session driver filling its roster from the relay's messages, saying chat lines and reporting
// its round trip, while a client of version 1 refuses them.
#include "brallo/fast/people.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "brallo/fast/match.h"
#include "scripted_connection.h"
#include "scripted_match.h"

namespace brallo::fast {
namespace {

TEST(PeopleCodec, ClientMessagesFormatAndParseBack) {
    // The name is written verbatim after "name ". The parser accepts an empty name, and any other
    // prefix gives nullopt.
    EXPECT_EQ(formatNameMessage("Big Bob"), "name Big Bob");
    EXPECT_EQ(parseNameMessage("name Big Bob"), std::optional<std::string_view>("Big Bob"));
    EXPECT_EQ(parseNameMessage("name "), std::optional<std::string_view>(""));
    EXPECT_EQ(parseNameMessage("names x"), std::nullopt);
    EXPECT_EQ(parseNameMessage("count?"), std::nullopt);

    EXPECT_EQ(formatChat("gg"), "mgg");
    EXPECT_EQ(formatRoundTrip(42), "r42");
    // formatRoundTrip clamps into 0..999999: -5 is sent as "r0" and 5,000,000 as "r999999".
    EXPECT_EQ(formatRoundTrip(-5), "r0");
    EXPECT_EQ(formatRoundTrip(5'000'000), "r999999");
    EXPECT_EQ(parsePeopleClientMessage("mgg \xE2\x9C\x93"),
              PeopleClientMessage(ChatMsg{"gg \xE2\x9C\x93"}));
    // A chat line's rules are the relay's to apply (a bad line is dropped, not a break).
    EXPECT_EQ(parsePeopleClientMessage("m\x1b"), PeopleClientMessage(ChatMsg{"\x1b"}));
    EXPECT_EQ(parsePeopleClientMessage("r0"), PeopleClientMessage(RoundTripMsg{0}));
    EXPECT_EQ(parsePeopleClientMessage("r999999"), PeopleClientMessage(RoundTripMsg{999999}));
    // A round-trip value is strict: no sign, no space, no trailing letters, and at most 999999.
    for (std::string_view bad : {"r", "r-1", "r1000000", "r1x", "r 1", "x"})
        EXPECT_THROW(parsePeopleClientMessage(bad), FastProtocolError) << bad;
    // isPeopleClientMessage separates the "m" and "r" messages from the game's command, digest and
    // ping messages, and from empty text.
    EXPECT_TRUE(isPeopleClientMessage("mx"));
    EXPECT_TRUE(isPeopleClientMessage("r1"));
    for (std::string_view other : {"", "c1 ___", "d50 0123456789abcdef", "p1"})
        EXPECT_FALSE(isPeopleClientMessage(other)) << other;
}

TEST(PeopleCodec, RelayMessagesFormatAndParseBack) {
    const PeopleRelayMessage good[] = {
        PlayerNameMsg{0, "ann"},
        PlayerNameMsg{7, "Big Bob"},
        PlayerChatMsg{1, "good game \xF0\x9F\x91\x8D"},
        PlayerChatMsg{2, std::string(120, 'x')},
        PlayerRoundTripMsg{3, 0},
        PlayerRoundTripMsg{3, 999999},
    };
    for (const auto& message : good) {
        // if constexpr picks the formatter matching the variant's alternative, so each message is
        // formatted and parsed back through its own pair.
        const std::string text = std::visit(
            [](const auto& m) -> std::string {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, PlayerNameMsg>)
                    return formatPlayerName(m.player, m.name);
                if constexpr (std::is_same_v<T, PlayerChatMsg>)
                    return formatPlayerChat(m.player, m.text);
                if constexpr (std::is_same_v<T, PlayerRoundTripMsg>)
                    return formatPlayerRoundTrip(m.player, m.ms);
            },
            message);
        EXPECT_TRUE(isPeopleRelayMessage(text)) << text;
        EXPECT_EQ(parsePeopleRelayMessage(text), message) << text;
    }
    for (std::string_view bad :
         {"n0", "n0 ", "nx ann", "n-1 ann", "n0  ann", "n0 seventeen chars!!", "n0 a\x1b", "m0",
          "m0 ", "m0 a\nb", "m0 caf\xE9", "m0 \xE2\x80\xAE", "r0", "r0 x", "r0 1000000", "r0 -1",
          "q1", ""}) {
        EXPECT_THROW(parsePeopleRelayMessage(bad), FastProtocolError) << bad;
    }
    EXPECT_THROW(parsePeopleRelayMessage("m0 " + std::string(121, 'x')), FastProtocolError);
}

using testing_support::ScriptedConnection;

TEST(PeopleSession, TheNameGoesOnlyToARelayOfVersionTwoAndABadOneNever) {
    ScriptedConnection relay;
    // A version-1 relay gets no name. Only the version-2 call sends "name ann".
    introduce(relay, FastReply{1, 16}, "ann");
    EXPECT_TRUE(relay.sent.empty());
    introduce(relay, FastReply{2, 16}, "ann");
    EXPECT_EQ(relay.sent, std::vector<std::string>{"name ann"});
    EXPECT_THROW(introduce(relay, FastReply{2, 16}, "a\x1b"), FastProtocolError);
    EXPECT_THROW(introduce(relay, FastReply{2, 16}, std::string(10000, 'a')), FastProtocolError);
    // Both bad names throw before anything is written, so only the first name was sent.
    EXPECT_EQ(relay.sent.size(), 1u);
}

constexpr int32_t players = 3, me = 1;
// The sampler ignores the world and always gives the neutral command "___".
const auto idle = [](const game::World&) { return std::string("___"); };

TEST(PeopleSession, TheRosterTakesNamesChatAndRoundTripsFromTheRelay) {
    ScriptedConnection relay;
    Match match(relay, testing_support::startWorld(players, me), 16, 0);
    match.enablePeople();
    // People messages and a tick message arrive mixed together, and a single frame handles them
    // all.
    relay.incoming = {"n0 ann", "n2 Big Bob", "m2 hi \xE2\x9C\x93", "r0 35", "t1 -", "m0 gg"};
    match.frame(1000, idle);
    const Roster& roster = *match.roster();
    EXPECT_EQ(roster.name(0), std::optional<std::string>("ann"));
    EXPECT_EQ(roster.name(1), std::nullopt);
    // No message named seat 1, so its name stays empty and its label falls back to "player 1".
    EXPECT_EQ(roster.label(1), "player 1");
    EXPECT_EQ(roster.label(2), "Big Bob");
    EXPECT_EQ(roster.roundTripMs(0), std::optional<int64_t>(35));
    ASSERT_EQ(roster.chat().size(), 2u);
    EXPECT_EQ(roster.chat()[0].player, 2);
    EXPECT_EQ(roster.chat()[0].text, "hi \xE2\x9C\x93");
    // A chat entry is stamped with the time passed to frame, here 1000.
    EXPECT_EQ(roster.chat()[1].atUs, 1000);
    EXPECT_EQ(match.confirmedTick(), 1);

    // Saying: a valid line goes out as it is, a bad one not at all.
    relay.sent.clear();
    EXPECT_TRUE(match.say("one more?"));
    // say returns false and sends nothing for a line the relay would refuse (a newline, or over
    // 120 characters).
    EXPECT_FALSE(match.say("a\nb"));
    EXPECT_FALSE(match.say(std::string(121, 'x')));
    EXPECT_EQ(relay.sent, std::vector<std::string>{"mone more?"});
}

TEST(PeopleSession, OldChatIsForgottenButCounted) {
    ScriptedConnection relay;
    Match match(relay, testing_support::startWorld(players, me), 16, 0);
    match.enablePeople();
    for (int i = 0; i < 100; ++i) relay.incoming.push_back("m0 line " + std::to_string(i));
    match.frame(0, idle);
    // Only the newest Roster::keptChat lines are kept, but chatReceived still counts all 100.
    EXPECT_EQ(match.roster()->chat().size(), Roster::keptChat);
    EXPECT_EQ(match.roster()->chat().back().text, "line 99");
    EXPECT_EQ(match.roster()->chatReceived(), 100);
}

TEST(PeopleSession, TheOwnRoundTripGoesOutOnceASecondAfterThePings) {
    ScriptedConnection relay;
    Match match(relay, testing_support::startWorld(players, me), 16, 0);
    match.enablePeople();
    auto roundTrips = [&] {
        // Counts the sent messages that begin with 'r', the round-trip reports.
        return std::count_if(relay.sent.begin(), relay.sent.end(),
                             [](const std::string& s) { return s[0] == 'r'; });
    };
    match.frame(0, idle);
    EXPECT_EQ(roundTrips(), 0) << "no round trip measured yet";
    // Answer every ping 20 ms after it went out, for three seconds.
    for (int64_t us = 0; us <= 3'000'000; us += 10'000) {
        for (const std::string& s : relay.sent)
            if (s[0] == 'p') relay.incoming.push_back("q" + s.substr(1));
        relay.sent.erase(std::remove_if(relay.sent.begin(), relay.sent.end(),
                                        [](const std::string& s) { return s[0] != 'r'; }),
                         relay.sent.end());
        match.frame(us + 20'000, idle);
    }
    // Over about three seconds the test allows two to four reports, not exactly three, which
    // leaves room for the first report waiting on a measurement.
    EXPECT_GE(roundTrips(), 2);
    EXPECT_LE(roundTrips(), 4);
    EXPECT_TRUE(match.roster()->roundTripMs(me).has_value());
}

TEST(PeopleSession, AClientOfVersionOneRefusesPeopleMessages) {
    for (std::string_view text : {"n0 ann", "m0 hi", "r0 5"}) {
        ScriptedConnection relay;
        Match match(relay, testing_support::startWorld(players, me), 16, 0);
        relay.incoming = {std::string(text)};
        // A client without enablePeople treats these messages as a protocol break. It has no
        // roster, and say refuses.
        EXPECT_THROW(match.frame(0, idle), ProtocolError) << text;
        EXPECT_FALSE(match.roster());
        EXPECT_FALSE(match.say("hi"));
    }
}

TEST(PeopleSession, ABadPeopleMessageEndsTheClient) {
    // A seat beyond the three players, a control byte, an invalid UTF-8 byte, a non-numeric round
    // trip and an over-long player number each end the frame with ProtocolError.
    for (std::string_view text :
         {"n3 ann", "n0 a\x1b", "m9 hi", "m0 \xFF", "r0 x", "n99999999999 x"}) {
        ScriptedConnection relay;
        Match match(relay, testing_support::startWorld(players, me), 16, 0);
        match.enablePeople();
        relay.incoming = {std::string(text)};
        EXPECT_THROW(match.frame(0, idle), ProtocolError) << text;
    }
}

}  // namespace
}  // namespace brallo::fast
