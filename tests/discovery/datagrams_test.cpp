// The discovery datagrams: round trips at the bounds, and tables of what each reader refuses.
#include "brallo/discovery/datagrams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brallo::discovery {
namespace {

// One answer whose text is typicalText; the round-trip test checks the two against each other in
// both directions.
Answer typical() {
    Answer a;
    a.nonce = 0x0123456789abcdefULL;
    a.relayId = 0xdeadbeefULL;
    a.address = "192.168.1.20";
    a.port = 11112;
    a.name = "living room";
    a.map = "map1";
    a.players = 2;
    a.waiting = 1;
    a.running = 3;
    return a;
}

std::string typicalText() {
    // Both 64-bit values appear as sixteen lowercase hex digits, the id zero-padded. Each field
    // has its own line in a fixed order, and every line ends in LF.
    return "brallo-relay 1 0123456789abcdef\nid 00000000deadbeef\naddress 192.168.1.20\n"
           "port 11112\nname living room\nmap map1\nplayers 2\nwaiting 1\nrunning 3\n";
}

TEST(DiscoveryQuery, RoundTripsAtItsFixedSize) {
    // Zero, one, a mixed value and all bits set cover leading zeros as well as the top hex digit.
    for (std::uint64_t nonce : {0ULL, 1ULL, 0x0123456789abcdefULL, ~0ULL}) {
        std::string bytes = encodeQuery({nonce});
        EXPECT_EQ(bytes.size(), querySize);
        auto read = readQuery(bytes);
        ASSERT_TRUE(read) << bytes;
        EXPECT_EQ(read->nonce, nonce);
    }
    // The head is the magic word, version 1, the nonce and LF, 31 bytes in all; padding follows it
    // up to querySize.
    EXPECT_TRUE(
        encodeQuery({0x0123456789abcdefULL}).starts_with("brallo-find 1 0123456789abcdef\n"));
}

TEST(DiscoveryQuery, RefusesAnythingElse) {
    const std::string good = encodeQuery({0xabcULL});
    // Copies the valid query and overwrites one byte. Index 12 is the version digit, 14 to 29 are
    // the nonce digits and 30 is the LF ending the head.
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks a single thing: the length, a word, digit or line end in the head, or a
    // padding byte in the middle or at the very end.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte short", good.substr(0, querySize - 1)},
        {"one byte long", good + "."},
        {"twice as long", good + good},
        {"the head alone", good.substr(0, 31)},
        {"another magic word", with(0, 'B')},
        {"version 2", with(12, '2')},
        {"upper-case hex", with(29, 'C')},
        {"a nonce digit that is no digit", with(20, 'g')},
        {"no line end after the nonce", with(30, ' ')},
        {"other padding at the end", with(querySize - 1, ' ')},
        {"a NUL in the padding", with(100, '\0')},
        {"an answer sent as a query", typicalText()},
    };
    for (const auto& c : cases) EXPECT_FALSE(readQuery(c.bytes)) << c.what;
}

TEST(DiscoveryAnswer, RoundTripsAndKeepsItsFixedSpelling) {
    EXPECT_EQ(encodeAnswer(typical()), typicalText());
    EXPECT_EQ(readAnswer(typicalText()), typical());
}

TEST(DiscoveryAnswer, TheWidestAnswerIsNoLargerThanAQuery) {
    // Every field is at its largest: all-ones numbers, the longest dotted quad, the highest port,
    // and name and map at their byte limits.
    Answer a;
    a.nonce = ~0ULL;
    a.relayId = ~0ULL;
    a.address = "255.255.255.255";
    a.port = 65535;
    a.name = std::string(maxNameBytes, '\x1b');
    a.map = std::string(maxMapBytes, 'm');
    a.players = a.waiting = a.running = maxCount;
    std::string bytes = encodeAnswer(a);
    EXPECT_EQ(bytes.size(), maxAnswerSize);
    // Even the widest answer fits within the fixed size of a query.
    EXPECT_LE(bytes.size(), querySize);
    EXPECT_EQ(readAnswer(bytes), a);
    // Larger counts are sent as the largest one.
    a.players = a.waiting = a.running = 4'000'000'000u;
    EXPECT_EQ(encodeAnswer(a), bytes);
}

TEST(DiscoveryAnswer, NamesKeepTheirBytesForTheFinderToEscape) {
    Answer a = typical();
    // Escape, bell, quotes and backslash come back byte for byte; neither encodeAnswer nor
    // readAnswer rewrites them.
    a.name = "\x1b[2J\x07\"quoted\"\\";
    EXPECT_EQ(readAnswer(encodeAnswer(a)).name, a.name);
}

TEST(DiscoveryAnswer, TheEncoderRefusesFieldsOutOfBounds) {
    struct Case {
        const char* what;
        void (*spoil)(Answer&);
    };
    // Each case spoils one field of an otherwise valid answer. 65 bytes is one more than fitName
    // cuts names to.
    const std::vector<Case> cases = {
        {"a host name as address", [](Answer& a) { a.address = "relay.lan"; }},
        {"port 0", [](Answer& a) { a.port = 0; }},
        {"an empty name", [](Answer& a) { a.name.clear(); }},
        {"a name of 65 bytes", [](Answer& a) { a.name.assign(65, 'n'); }},
        {"a name over two lines", [](Answer& a) { a.name = "a\nb"; }},
        {"an empty map", [](Answer& a) { a.map.clear(); }},
        {"a map of 65 bytes", [](Answer& a) { a.map.assign(65, 'm'); }},
    };
    for (const auto& c : cases) {
        Answer a = typical();
        c.spoil(a);
        EXPECT_THROW(encodeAnswer(a), std::invalid_argument) << c.what;
    }
}

TEST(DiscoveryAnswer, TheReaderRefusesEveryFaultWithItsReason) {
    // Takes `from` by value and replaces only the first occurrence of `what`. Every `what` used
    // below occurs in the good text.
    auto replace = [](std::string from, const std::string& what, const std::string& with) {
        from.replace(from.find(what), what.size(), with);
        return from;
    };
    const std::string good = typicalText();
    struct Case {
        std::string bytes;
        const char* reason;
    };
    // In "name  " plus 64 bytes, the second space belongs to the value, making it 65 bytes long.
    // The last case turns only the first LF into CR LF, so the nonce line ends in CR and the nonce
    // is what gets refused.
    const std::vector<Case> cases = {
        {good + std::string(maxAnswerSize, 'x'), "longer than"},
        {"", "not an answer of version 1"},
        {replace(good, "brallo-relay 1", "brallo-relay 2"), "not an answer of version 1"},
        {replace(good, "brallo-relay", "brallo-find"), "not an answer of version 1"},
        {good.substr(0, good.size() - 1), "the last line has no end"},
        {replace(good, "0123456789abcdef", "0123456789ABCDEF"), "the nonce"},
        {replace(good, "0123456789abcdef", "123"), "the nonce"},
        {replace(good, "id 00000000deadbeef", "id deadbeef"), "id: not 16"},
        {replace(good, "address 192.168.1.20\nport 11112", "port 11112\naddress 192.168.1.20"),
         "expected \"address VALUE\""},
        {replace(good, "running 3\n", ""), "no \"running\" line"},
        {good + "extra 1\n", "more lines than an answer has"},
        {replace(good, "name living room", "name "), "expected \"name VALUE\""},
        {replace(good, "name living room", "name"), "expected \"name VALUE\""},
        {replace(good, "name living room", "names living room"), "expected \"name VALUE\""},
        {replace(good, "name living room", "name  " + std::string(64, 'n')), "name: longer"},
        {replace(good, "map map1", "map " + std::string(65, 'm')), "map: longer"},
        {replace(good, "192.168.1.20", "192.168.1"), "address: not"},
        {replace(good, "192.168.1.20", "192.168.01.20"), "address: not"},
        {replace(good, "192.168.1.20", "192.168.1.256"), "address: not"},
        {replace(good, "192.168.1.20", "192.168.1.20."), "address: not"},
        {replace(good, "192.168.1.20", "-1.168.1.20"), "address: not"},
        {replace(good, "port 11112", "port 0"), "port: not"},
        {replace(good, "port 11112", "port 65536"), "port: not"},
        {replace(good, "port 11112", "port 011112"), "port: not"},
        {replace(good, "port 11112", "port +1"), "port: not"},
        {replace(good, "players 2", "players 0"), "players: 0"},
        {replace(good, "players 2", "players 1000000"), "players: not a count"},
        {replace(good, "waiting 1", "waiting -1"), "waiting: not a count"},
        {replace(good, "waiting 1", "waiting 01"), "waiting: not a count"},
        {replace(good, "running 3", "running 3 "), "running: not a count"},
        {replace(good, "running 3", "running 99999999999999999999"), "running: not a count"},
        {replace(good, "\n", "\r\n"), "the nonce"},
    };
    // Each case must throw a FormatError whose message contains its reason; an accepted text or
    // another exception type fails the test.
    for (const auto& c : cases) {
        try {
            readAnswer(c.bytes);
            ADD_FAILURE() << "taken: " << c.bytes;
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << e.what() << " (expected " << c.reason << ")";
        }
    }
}

TEST(DiscoveryNames, FitNameMakesAnyTextPrintableAndBounded) {
    // Empty text becomes "relay". A tab, an escape and a 0xFF byte each become one '?', and 100
    // bytes are cut to 64.
    EXPECT_EQ(fitName(""), "relay");
    EXPECT_EQ(fitName("vm"), "vm");
    EXPECT_EQ(fitName("a\tb\x1b\xff"), "a?b??");
    EXPECT_EQ(fitName(std::string(100, 'h')), std::string(64, 'h'));
}

TEST(DiscoveryNames, DottedQuadsHaveOneSpelling) {
    for (const char* good : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.1.20.200"})
        EXPECT_TRUE(isDottedQuad(good)) << good;
    // Exactly four decimal parts from 0 to 255, with no leading zero, sign, space or empty part.
    // 4294967296 is one above the 32-bit range and is refused as well.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1..3.4", " 1.2.3.4",
                            "1.2.3.4 ", "a.b.c.d", "1.2.3.-4", "4294967296.1.1.1"})
        EXPECT_FALSE(isDottedQuad(bad)) << bad;
}

}  // namespace
}  // namespace brallo::discovery
