// The finder against fake relays that answer its query with forged, malformed, oversized and
// too many answers (a table), and against real announcers on one port; and the two ways a relay
// is printed.
#include "finder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "brallo/discovery/datagrams.h"
#include "relay/announce/announcer.h"
#include "udp.h"

namespace brallo::find {
namespace {

using namespace std::chrono_literals;
using support::Udp;

// Tests the finder's search against fake relays on loopback and against real announcers. Each
// FakeRelay owns a UDP socket and a thread that waits for one query, reads its nonce, and sends
// back whatever datagrams its script builds for that nonce, either from its own socket or from
// extra sockets on other loopback addresses. searchFake points a search at one fake relay's port,
// so each table case only has to say how many relays should survive. answerFor builds a
// well-formed answer that the cases then misaddress, truncate or pad. The remaining tests cover
// the answer limit, the escaping in listLine and humanLine, real Announcers sharing one port, and
// a target that is not an address.
discovery::Answer answerFor(std::uint64_t nonce, std::uint64_t id = 1,
                            const std::string& address = "127.0.0.1") {
    return {nonce, id, address, 5000, "fake", "map1", 2, 1, 0};
}

/// What a fake relay sends back for one query: datagrams and the address each leaves from.
struct Reply {
    std::string bytes;
    std::string from = "127.0.0.1";
};
using Script = std::function<std::vector<Reply>(std::uint64_t nonce)>;

// A fake relay on loopback: answers the first query that reaches it with the script's replies.
class FakeRelay {
  public:
    // Port 0 lets the system choose a free port, which searchFake reads through port(). The socket
    // is bound before the thread starts, so a query sent right after construction is not lost.
    explicit FakeRelay(Script script) : socket_("127.0.0.1", 0), script_(std::move(script)) {
        thread_ = std::thread([this] { serve(); });
    }
    // Joining blocks until serve returns: after the replies are sent, or after 10 s with no query.
    // So searchFake never leaves a thread running behind it.
    ~FakeRelay() { thread_.join(); }
    std::uint16_t port() const { return socket_.port(); }

  private:
    void serve() {
        auto query = socket_.receive(10s);
        // No query within 10 s: nothing is sent and the thread ends.
        if (!query) return;
        auto read = discovery::readQuery(query->bytes);
        // A datagram that is not a valid query ends serving: the fake answers at most one query.
        if (!read) return;
        // One socket per source address, created on first use and shared by all replies from that
        // address; the map closes them when serve returns.
        std::map<std::string, std::unique_ptr<Udp>> senders;
        for (const Reply& reply : script_(read->nonce)) {
            if (reply.from == "127.0.0.1") {
                // Replies go back to the address and port the query came from, where the finder is
                // listening.
                socket_.send(reply.bytes, query->from, query->port);
                continue;
            }
            auto& sender = senders[reply.from];
            if (!sender) sender = std::make_unique<Udp>(reply.from);
            sender->send(reply.bytes, query->from, query->port);
        }
    }
    Udp socket_;
    Script script_;
    std::thread thread_;
};

// Only loopback unicast is targeted, so only this fake can answer.
SearchResult searchFake(const Script& script, std::size_t maxRelays = 64) {
    FakeRelay fake(script);
    SearchSettings settings;
    settings.targets = {"127.0.0.1"};
    settings.port = fake.port();
    settings.maxRelays = maxRelays;
    return search(settings);
}

TEST(Finder, KeepsOnlyValidAnswersToItsOwnQuery) {
    struct Case {
        const char* what;
        Script script;
        std::size_t relays;
    };
    auto one = [](discovery::Answer a) { return std::vector<Reply>{{discovery::encodeAnswer(a)}}; };
    const std::vector<Case> cases = {
        {"a valid answer", [&](std::uint64_t n) { return one(answerFor(n)); }, 1},
        {"an answer to another query", [&](std::uint64_t n) { return one(answerFor(n + 1)); }, 0},
        {"an answer naming another host",
         [&](std::uint64_t n) { return one(answerFor(n, 1, "10.9.8.7")); }, 0},
        {"an answer from an address it does not name",
         [&](std::uint64_t n) {
             return std::vector<Reply>{{discovery::encodeAnswer(answerFor(n)), "127.0.0.9"}};
         },
         0},
        {"an oversized answer",
         [&](std::uint64_t n) {
             // 60000 extra bytes past a valid answer.
             return std::vector<Reply>{
                 {discovery::encodeAnswer(answerFor(n)) + std::string(60000, 'x')}};
         },
         0},
        {"a malformed answer",
         [&](std::uint64_t n) {
             std::string bytes = discovery::encodeAnswer(answerFor(n));
             // A valid answer with its last 10 bytes cut off.
             return std::vector<Reply>{{bytes.substr(0, bytes.size() - 10)}};
         },
         0},
        {"the query sent back",
         [&](std::uint64_t n) { return std::vector<Reply>{{discovery::encodeQuery({n})}}; }, 0},
        {"one relay answering twice, by two addresses",
         [&](std::uint64_t n) {
             // Both carry id 7, so they count as one relay even though the address differs.
             return std::vector<Reply>{
                 {discovery::encodeAnswer(answerFor(n, 7))},
                 {discovery::encodeAnswer(answerFor(n, 7, "127.0.0.2")), "127.0.0.2"}};
         },
         1},
        {"two relays, and garbage between them",
         [&](std::uint64_t n) {
             // 300 zero bytes between two valid answers must not stop the second one from being
             // kept.
             return std::vector<Reply>{
                 {discovery::encodeAnswer(answerFor(n, 1))},
                 {std::string(300, '\0')},
                 {discovery::encodeAnswer(answerFor(n, 2, "127.0.0.3")), "127.0.0.3"}};
         },
         2},
    };
    for (const auto& c : cases) {
        SearchResult result = searchFake(c.script);
        EXPECT_EQ(result.relays.size(), c.relays) << c.what;
    }
}

// 200 distinct relays plus 2000 junk datagrams: the list stops at maxRelays (64), and what is not
// kept shows up in ignored.
TEST(Finder, AFloodOfAnswersEndsOnTimeWithABoundedList) {
    SearchResult result = searchFake(
        [](std::uint64_t n) {
            std::vector<Reply> replies;
            for (std::uint64_t id = 1; id <= 200; ++id)
                replies.push_back({discovery::encodeAnswer(answerFor(n, id))});
            for (int i = 0; i < 2000; ++i) replies.push_back({"garbage"});
            return replies;
        },
        64);
    EXPECT_EQ(result.relays.size(), 64u);
    EXPECT_GT(result.ignored, 0u);
}

// Control bytes, tab, double quote and backslash are printed as \x followed by two uppercase hex
// digits. In the list line, real tabs then appear only as separators.
TEST(Finder, PrintsNamesWithTheirStrangeBytesEscaped) {
    discovery::Answer a = answerFor(1);
    a.name = "\x1b[2Jevil\tname\"\\";
    a.map = "m\x07";
    std::string list = listLine(a);
    EXPECT_EQ(list, "127.0.0.1:5000\t2\t1\t0\tm\\x07\t\\x1B[2Jevil\\x09name\\x22\\x5C");
    std::string human = humanLine(a);
    EXPECT_EQ(human,
              "127.0.0.1:5000 \"\\x1B[2Jevil\\x09name\\x22\\x5C\", map m\\x07, 1 of 2 "
              "players waiting, 0 matches running");
    // Every output byte is a tab or printable ASCII.
    for (const std::string& line : {list, human})
        for (char c : line) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << line;
}

// The second announcer reuses the first's UDP port, so one broadcast reaches both. The results are
// sorted by relay port, which puts "second" (6000) before "first" (6001).
TEST(Finder, FindsEveryRelayOnThePortByLoopbackBroadcastSorted) {
    relay::announce::Settings first;
    first.port = 0;
    first.relayPort = 6001;
    first.name = "first";
    relay::announce::Announcer one(first, {"map1", 2, 0, 0});
    relay::announce::Settings second = first;
    second.port = one.port();
    second.relayPort = 6000;
    second.name = "second";
    relay::announce::Announcer two(second, {"tower", 3, 1, 1});
    SearchSettings settings;
    settings.targets = {"127.255.255.255"};
    settings.port = one.port();
    SearchResult result = search(settings);
    ASSERT_EQ(result.relays.size(), 2u);
    EXPECT_EQ(result.relays[0].port, 6000);
    EXPECT_EQ(result.relays[0].name, "second");
    EXPECT_EQ(result.relays[1].port, 6001);
    EXPECT_EQ(result.relays[0].address, "127.0.0.1");
}

// With the default targets, the relay may answer through both the LAN broadcast and loopback; the
// two answers must merge into one entry.
TEST(Finder, OneRelayReachedByTheLanAndByLoopbackIsListedOnceByItsLanAddress) {
    relay::announce::Settings settings;
    settings.port = 0;
    settings.relayPort = 6000;
    settings.name = "both";
    relay::announce::Announcer relay(settings, {"map1", 2, 0, 0});
    SearchSettings search;
    search.port = relay.port();  // the default targets: 255.255.255.255 and 127.255.255.255
    SearchResult result;
    try {
        result = find::search(search);
    } catch (const std::runtime_error& e) {
        // Where no broadcast can be sent at all, search throws and the test is skipped instead of
        // failing.
        GTEST_SKIP() << e.what();
    }
    ASSERT_EQ(result.relays.size(), 1u);
    if (result.problems.empty()) {  // the LAN's broadcast went out, and came back here
        EXPECT_FALSE(result.relays[0].address.starts_with("127.")) << result.relays[0].address;
    }
}

// A target that is not an address is an error the search throws, not an empty result.
TEST(Finder, SaysWhyWhenTheQueryGoesNowhere) {
    SearchSettings settings;
    settings.targets = {"not-an-address"};
    EXPECT_THROW(search(settings), std::runtime_error);
}

}  // namespace
}  // namespace brallo::find
