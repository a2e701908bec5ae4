// A fast match through real loopback sockets: a scripted fast client greets, sets up, hears
// "mode fast" and plays against the relay's clock, while its partner sends nothing at all.
#include <gtest/gtest.h>

#include "server_thread.h"

namespace brallo::relay::test {
namespace {

// The next message that starts with `prefix`, skipping others; nothing when none comes in time.
std::optional<std::string> receiveStarting(TestClient& client, std::string_view prefix) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        auto message = client.receive();
        if (!message) return std::nullopt;
        if (message->starts_with(prefix)) return message;
    }
    return std::nullopt;
}

TEST(RelayFastMatch, TicksComeAtTheRelaysPaceAndCommandsReachEveryone) {
    Options options;
    options.players = 2;
    options.tick = std::chrono::milliseconds(5);
    ServerThread server(options);
    TestClient a(server.port()), b(server.port());
    for (TestClient* c : {&a, &b}) {
        c->send("fast? 1");
        EXPECT_EQ(c->receive(), "fast 1 5");
        c->setup();
    }
    EXPECT_EQ(a.receive(), "mode fast");
    EXPECT_EQ(b.receive(), "mode fast");
    EXPECT_TRUE(server.waitForLog("match 1 plays fast"));

    // b stays silent: the ticks go on. a's command for a tick well ahead lands at that tick.
    auto first = receiveStarting(a, "t");
    ASSERT_TRUE(first.has_value());
    const std::int64_t now = std::stoll(first->substr(1));
    const std::int64_t aim = now + 200;  // a second ahead, within the 256 allowed
    a.send("c" + std::to_string(aim) + " jr_");
    a.send("p42");
    EXPECT_EQ(receiveStarting(a, "q"), "q42");
    EXPECT_EQ(receiveStarting(b, "k0"), "k0 jr_");
    auto tick = receiveStarting(b, "t");
    ASSERT_TRUE(tick.has_value());
    EXPECT_EQ(tick->substr(0, tick->find(' ')), "t" + std::to_string(aim));
    auto own = receiveStarting(a, "t" + std::to_string(aim) + " ");
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(own->substr(own->find(' ') + 1), "-") << "a margin for the command taken";
    a.close();
    b.close();
    EXPECT_TRUE(server.waitForLog("match 1 ended after"));
}

}  // namespace
}  // namespace brallo::relay::test
