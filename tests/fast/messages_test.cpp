// The fast protocol's codec: every message formats to the documented text and parses back, and
// every malformed text is refused with FastProtocolError (or nothing, for the negotiation).
#include <gtest/gtest.h>

#include "brallo/fast/messages.h"

namespace brallo::fast {
namespace {

// parseNumber takes only plain decimal digits: leading zeros are allowed ("007" is 7), but signs,
// spaces, hex and empty text are not. The table puts the ceiling at 18 digits: 999999999999999999
// parses, while the 19-digit 1000000000000000000 is refused even though it fits in int64_t.
TEST(FastNumbers, StrictDecimalOnly) {
    struct Case {
        std::string_view text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"999999999999999999", 999'999'999'999'999'999},
        {"1000000000000000000", std::nullopt},  // 19 digits
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
    };
    // Streaming the text names the failing case in the gtest output.
    for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

TEST(FastNegotiation, GreetingReplyAndMode) {
    EXPECT_EQ(formatGreeting(), greeting);
    EXPECT_EQ(parseGreeting("fast? 1"), 1);
    EXPECT_EQ(parseGreeting("fast? 7"), 7);
    // A greeting needs exactly one space after "fast?" and a version of at least 1. A wrong or
    // missing keyword gives nullopt, not an exception.
    for (std::string_view bad : {"fast? 0", "fast?1", "fast? ", "fast? -1", "count?", "fast 1"}) {
        EXPECT_EQ(parseGreeting(bad), std::nullopt) << bad;
    }

    // The reply is "fast <version> <tick ms>".
    EXPECT_EQ(formatFastReply({1, 16}), "fast 1 16");
    EXPECT_EQ(parseFastReply("fast 1 16"), (FastReply{1, 16}));
    EXPECT_EQ(parseFastReply("fast 1 1000"), (FastReply{1, 1000}));
    EXPECT_EQ(parseFastReply("fast 2 16", 3), (FastReply{2, 16}));
    EXPECT_EQ(parseFastReply("fast 2 16"), (FastReply{2, 16}));
    // The tick length must lie in 1..1000, and the version in 1 up to the accepted maximum. Extra,
    // doubled or missing fields refuse the whole reply.
    for (std::string_view bad : {"fast 3 16", "fast 0 16", "fast 1 0", "fast 1 1001", "fast 1",
                                 "fast 1 16 ", "fast 1  16", "fast? 1", "2", "", "fast 1 x"}) {
        EXPECT_EQ(parseFastReply(bad), std::nullopt) << bad;
    }

    EXPECT_EQ(parseMode("mode fast"), Mode::fast);
    EXPECT_EQ(parseMode("mode lockstep"), Mode::lockstep);
    EXPECT_EQ(formatMode(Mode::fast), "mode fast");
    EXPECT_EQ(formatMode(Mode::lockstep), "mode lockstep");
    // Unlike the greeting and the reply, a bad mode line throws FastProtocolError instead of
    // returning nullopt.
    EXPECT_THROW(parseMode("GoOn"), FastProtocolError);
    EXPECT_THROW(parseMode("mode"), FastProtocolError);
}

TEST(FastClientMessages, FormatAndParseBack) {
    struct Case {
        std::string text;
        ClientMessage message;
    };
    const Case cases[] = {
        {formatCommand(1, "jls"), CommandMsg{1, "jls"}},
        {formatCommand(123456, "___"), CommandMsg{123456, "___"}},
        {formatDigest(50, 0x0123456789abcdefULL), DigestMsg{50, 0x0123456789abcdefULL}},
        {formatDigest(100, 0), DigestMsg{100, 0}},
        {formatPing(0), PingMsg{0}},
        {formatPing(999'999'999'999'999'999), PingMsg{999'999'999'999'999'999}},
    };
    EXPECT_EQ(cases[0].text, "c1 jls");
    // A digest is written as 16 lower-case hex digits, zero-padded: 0 becomes sixteen zeros.
    EXPECT_EQ(cases[2].text, "d50 0123456789abcdef");
    EXPECT_EQ(cases[3].text, "d100 0000000000000000");
    EXPECT_EQ(cases[4].text, "p0");
    for (const Case& c : cases) EXPECT_EQ(parseClientMessage(c.text), c.message) << c.text;
}

TEST(FastClientMessages, MalformedAreProtocolBreaks) {
    for (std::string_view bad : {
             "",               // empty
             "z1",             // unknown letter
             "c0 ___",         // tick 0
             "c1 __",          // short command
             "c1 ____",        // long command
             "c1___",          // no space
             "c-1 ___",        // signed
             "c1234567890123456789 ___",  // 19 digits
             "d49 0123456789abcdef",      // not a multiple of 50
             "d50 0123456789ABCDEF",      // upper case
             "d50 0123456789abcde",       // 15 digits
             "d50 0123456789abcdef0",     // 17 digits
             "d0 0000000000000000",       // tick 0
             "p", "p-1", "p1 ", "px",
             "k1 ___",         // a relay message
         }) {
        // Per the table, a tick must be positive and at most 18 digits, and a digest's tick must
        // be a multiple of 50. A command is exactly three characters after one space. A relay
        // message such as "k" is also refused by the client parser.
        EXPECT_THROW(parseClientMessage(bad), FastProtocolError) << bad;
    }
}

TEST(FastRelayMessages, FormatAndParseBack) {
    struct Case {
        std::string text;
        std::string_view expected;
        RelayMessage message;
    };
    const Case cases[] = {
        {formatPlayerCommand(0, "jrs"), "k0 jrs", PlayerCommandMsg{0, "jrs"}},
        {formatPlayerCommand(4095, "___"), "k4095 ___", PlayerCommandMsg{4095, "___"}},
        {formatTick(1, std::nullopt), "t1 -", TickMsg{1, std::nullopt}},
        {formatTick(2, 0), "t2 0", TickMsg{2, 0}},
        {formatTick(3, 31), "t3 31", TickMsg{3, 31}},
        {formatTick(4, -250), "t4 -250", TickMsg{4, -250}},
        {formatPong(17), "q17", PongMsg{17}},
        {formatMismatch(150), "x150", MismatchMsg{150}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
        EXPECT_EQ(parseRelayMessage(c.text), c.message) << c.text;
    }
}

TEST(FastRelayMessages, MalformedAreProtocolBreaks) {
    for (std::string_view bad : {"", "GoOn", "1", "k ___", "k1 __", "k1  ___", "k-1 ___",
                                 "t0 -", "t1", "t1 ", "t1 --", "t1 +5", "t1 5x", "t1 - ",
                                 "q", "q-3", "x", "x0", "x1 ", "c1 ___", "mode fast"}) {
        // A tick or mismatch of 0 is refused, "+5" and "--" are refused, and a client or mode
        // message is not a relay message.
        EXPECT_THROW(parseRelayMessage(bad), FastProtocolError) << bad;
    }
}

TEST(FastCommands, NormalizedToTheLettersThatMatter) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {{"jls", "jls"}, {"crs", "crs"}, {"___", "___"},
                          {"xyz", "___"}, {"JLS", "___"}, {"c_s", "c_s"}};
    // Letters not kept at their position become "_": "xyz" and the upper-case "JLS" both give
    // "___", while "c_s" survives. Only a length other than three throws.
    for (const Case& c : cases) EXPECT_EQ(normalizeCommand(c.in), c.out) << c.in;
    EXPECT_THROW(normalizeCommand("jl"), FastProtocolError);
    // formatCommand checks its input too, throwing on four letters or a negative tick rather than
    // sending them.
    EXPECT_THROW(formatCommand(1, "jlss"), FastProtocolError);
    EXPECT_THROW(formatCommand(-1, "___"), FastProtocolError);
}

}  // namespace
}  // namespace brallo::fast
