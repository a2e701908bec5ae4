// The relay's announcer over loopback: answers to unicast and broadcast queries, the facts it
// is given, queries it must not answer (a table of hostile datagrams), and its limits under a
// flood from one source and from many.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "brallo/discovery/datagrams.h"
#include "relay/announce/announcer.h"
#include "relay/announce/answer_limit.h"
#include "udp.h"

namespace brallo::relay::announce {
namespace {

using namespace std::chrono_literals;
using support::Udp;
using Clock = std::chrono::steady_clock;

constexpr auto patience = 10s;

Settings testSettings(const std::string& bind = "0.0.0.0") {
    Settings s;
    s.port = 0;
    s.bind = bind;
    s.relayPort = 4242;
    s.name = "test relay";
    return s;
}

Facts someFacts() {
    return {"tower", 4, 3, 2};
}

// Waits (bounded) until `holds`.
template <typename Condition>
bool waitFor(Condition holds) {
    auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        if (holds()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return holds();
}

// A query from `udp` to `to`, and the answer that comes back.
discovery::Answer ask(Udp& udp, const std::string& to, std::uint16_t port, std::uint64_t nonce) {
    EXPECT_TRUE(udp.send(discovery::encodeQuery({nonce}), to, port));
    auto reply = udp.receive(patience);
    if (!reply) throw std::runtime_error("no answer from " + to);
    EXPECT_LE(reply->bytes.size(), discovery::querySize);
    discovery::Answer answer = discovery::readAnswer(reply->bytes);
    EXPECT_EQ(answer.address, reply->from) << "an answer comes from the address it names";
    return answer;
}

TEST(AnswerLimit, CountsPerSourceAndOverallInWholeSeconds) {
    AnswerLimit limit(6, 2, 4);
    auto t = Clock::now();
    EXPECT_TRUE(limit.allow(1, t));
    EXPECT_TRUE(limit.allow(1, t + 100ms));
    EXPECT_FALSE(limit.allow(1, t + 200ms)) << "a third answer to one source in a second";
    EXPECT_TRUE(limit.allow(2, t + 200ms));
    EXPECT_TRUE(limit.allow(2, t + 300ms));
    EXPECT_TRUE(limit.allow(3, t + 300ms));
    EXPECT_TRUE(limit.allow(3, t + 400ms));
    EXPECT_FALSE(limit.allow(4, t + 500ms)) << "a seventh answer in all in a second";
    EXPECT_TRUE(limit.allow(1, t + 1000ms)) << "the next second counts afresh";
    EXPECT_TRUE(limit.allow(5, t + 1000ms));
}

TEST(AnswerLimit, TellsApartABoundedNumberOfSources) {
    AnswerLimit limit(100, 5, 3);
    auto t = Clock::now();
    for (std::uint32_t source = 1; source <= 3; ++source) EXPECT_TRUE(limit.allow(source, t));
    EXPECT_FALSE(limit.allow(4, t)) << "a fourth source in the same second";
    EXPECT_TRUE(limit.allow(2, t)) << "the known ones still get theirs";
    EXPECT_TRUE(limit.allow(4, t + 1s));
}

TEST(Announcer, AnswersOnLoopbackWithTheFactsItWasLastGiven) {
    Announcer announcer(testSettings(), someFacts());
    Udp finder;
    discovery::Answer a = ask(finder, "127.0.0.1", announcer.port(), 77);
    EXPECT_EQ(a.nonce, 77u);
    EXPECT_EQ(a.address, "127.0.0.1");
    EXPECT_EQ(a.port, 4242);
    EXPECT_EQ(a.name, "test relay");
    EXPECT_EQ(a.map, "tower");
    EXPECT_EQ(a.players, 4u);
    EXPECT_EQ(a.waiting, 3u);
    EXPECT_EQ(a.running, 2u);
    announcer.publish({"canyon", 4, 0, 5});
    discovery::Answer b = ask(finder, "127.0.0.1", announcer.port(), 78);
    EXPECT_EQ(b.map, "canyon");
    EXPECT_EQ(b.waiting, 0u);
    EXPECT_EQ(b.running, 5u);
    EXPECT_EQ(b.relayId, a.relayId);
    // Counted once sent, which may be a moment after the answer arrived.
    EXPECT_TRUE(waitFor([&] { return announcer.counts().answered == 2; }));
}

TEST(Announcer, AnswersBroadcastQueriesAndSharesItsPort) {
    Announcer first(testSettings(), someFacts());
    Settings second = testSettings();
    second.port = first.port();
    second.relayPort = 4343;
    Announcer other(second, someFacts());
    Udp finder("0.0.0.0", 0, true);
    ASSERT_TRUE(finder.send(discovery::encodeQuery({5}), "127.255.255.255", first.port()));
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 2; ++i) {
        auto reply = finder.receive(patience);
        ASSERT_TRUE(reply) << "both relays on the port answer a broadcast";
        ports.push_back(discovery::readAnswer(reply->bytes).port);
    }
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{4242, 4343}));
    // The LAN's broadcast, where this machine has a route for it: the answer names the address
    // the query came in on, which is where it comes from.
    if (finder.send(discovery::encodeQuery({6}), "255.255.255.255", first.port())) {
        auto reply = finder.receive(patience);
        ASSERT_TRUE(reply);
        auto answer = discovery::readAnswer(reply->bytes);
        EXPECT_EQ(answer.nonce, 6u);
        EXPECT_EQ(answer.address, reply->from);
    }
}

// A local address other than loopback, or nothing.
std::optional<std::string> lanAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        auto address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

TEST(Announcer, ARelayOnLoopbackAnswersThisMachineOnly) {
    Announcer announcer(testSettings("127.0.0.1"), someFacts());
    Udp local;
    EXPECT_EQ(ask(local, "127.0.0.1", announcer.port(), 1).address, "127.0.0.1");
    auto lan = lanAddress();
    if (!lan) GTEST_SKIP() << "no address but loopback here";
    Udp outside(*lan);
    ASSERT_TRUE(outside.send(discovery::encodeQuery({2}), *lan, announcer.port()));
    ASSERT_TRUE(waitFor([&] { return announcer.counts().ignored == 1; }));
    EXPECT_FALSE(outside.receive(0ms)) << "answered a query from " << *lan;
}

TEST(Announcer, ARelayOnOneAddressNamesThatAddress) {
    auto lan = lanAddress();
    if (!lan) GTEST_SKIP() << "no address but loopback here";
    Announcer announcer(testSettings(*lan), someFacts());
    Udp finder;
    EXPECT_EQ(ask(finder, "127.0.0.1", announcer.port(), 1).address, *lan);
}

TEST(Announcer, DropsHostileDatagramsWithoutAWord) {
    Announcer announcer(testSettings(), someFacts());
    std::string query = discovery::encodeQuery({9});
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"an empty datagram", ""},
        {"one byte", "b"},
        {"a query cut short", query.substr(0, query.size() - 1)},
        {"a query with a byte more", query + "."},
        {"a datagram of 60000 bytes that starts as a query", query + std::string(60000, '.')},
        {"another program's bytes", std::string(discovery::querySize, '\xff')},
        {"a query of version 2", "brallo-find 2" + query.substr(13)},
        // Two relays must never answer each other's answers back and forth.
        {"an answer", discovery::encodeAnswer({9, 1, "127.0.0.1", 1, "x", "m", 1, 0, 0})},
    };
    Udp finder;
    std::uint64_t ignored = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(finder.send(c.bytes, "127.0.0.1", announcer.port())) << c.what;
        ++ignored;
        ASSERT_TRUE(waitFor([&] { return announcer.counts().ignored == ignored; })) << c.what;
        EXPECT_FALSE(finder.receive(0ms)) << "answered " << c.what;
    }
    EXPECT_EQ(announcer.counts().answered, 0u);
    // Still answering after all that.
    EXPECT_EQ(ask(finder, "127.0.0.1", announcer.port(), 10).nonce, 10u);
}

TEST(Announcer, NeverAnswersAPrivilegedPort) {
    // A forged source on a service's port (DNS, NTP...) is the usual aim of a reflection.
    std::unique_ptr<Udp> service;
    try {
        service = std::make_unique<Udp>("127.0.0.1", 999);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "cannot bind a privileged port here: " << e.what();
    }
    Announcer announcer(testSettings(), someFacts());
    ASSERT_TRUE(service->send(discovery::encodeQuery({1}), "127.0.0.1", announcer.port()));
    ASSERT_TRUE(waitFor([&] { return announcer.counts().ignored == 1; }));
    EXPECT_FALSE(service->receive(0ms));
}

// Sends `count` queries from each of `sources`, waits until the announcer has dealt with
// every query that reached it, and returns the answers received and the seconds it took.
std::pair<std::size_t, double> flood(Announcer& announcer,
                                     std::vector<std::unique_ptr<Udp>>& sources, int count) {
    std::string query = discovery::encodeQuery({3});
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        for (auto& source : sources) source->send(query, "127.0.0.1", announcer.port());
    // The kernel may drop queries the announcer's small queue cannot hold, so "dealt with"
    // is: nothing new for a while after the last count moved.
    auto total = [&] {
        auto c = announcer.counts();
        return c.answered + c.limited + c.ignored;
    };
    std::uint64_t last = total();
    auto moved = Clock::now();
    while (Clock::now() - moved < 300ms) {
        std::this_thread::sleep_for(20ms);
        if (total() != last) {
            last = total();
            moved = Clock::now();
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t answers = 0;
    for (auto& source : sources)
        while (source->receive(0ms)) ++answers;
    return {answers, seconds};
}

TEST(Announcer, AFloodFromOneSourceGetsFiveAnswersASecond) {
    Settings settings = testSettings();
    Announcer announcer(settings, someFacts());
    std::vector<std::unique_ptr<Udp>> sources;
    sources.push_back(std::make_unique<Udp>());
    auto [answers, seconds] = flood(announcer, sources, 2000);
    // Each whole second that the flood spans allows perSource answers.
    double most = settings.perSource * (seconds + 1);
    EXPECT_GE(answers, 1u);
    EXPECT_LE(static_cast<double>(answers), most) << seconds << " s";
    EXPECT_EQ(answers, announcer.counts().answered);
    EXPECT_GT(announcer.counts().limited, 0u);
}

TEST(Announcer, AFloodFromManySourcesGetsFiftyAnswersASecond) {
    Settings settings = testSettings();
    Announcer announcer(settings, someFacts());
    // Every 127.x address is this machine's: thirty sources.
    std::vector<std::unique_ptr<Udp>> sources;
    for (int i = 2; i < 32; ++i)
        sources.push_back(std::make_unique<Udp>("127.0.1." + std::to_string(i)));
    auto [answers, seconds] = flood(announcer, sources, 40);
    double most = settings.perSecond * (seconds + 1);
    EXPECT_GE(answers, 1u);
    EXPECT_LE(static_cast<double>(answers), most) << seconds << " s";
    EXPECT_GT(announcer.counts().limited, 0u);
}

}  // namespace
}  // namespace brallo::relay::announce
