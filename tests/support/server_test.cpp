// The scripted server's receive: what has already arrived is read whatever the limit, even one
// too short to wait in; an empty socket gives nothing within the limit; the end of the
// connection gives nothing at once.
#include "server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "test_client.h"

namespace brallo::support {
namespace {

using namespace std::chrono_literals;

class ScriptedServerReceive : public testing::TestWithParam<std::chrono::milliseconds> {
  protected:
    void SetUp() override {
        client_.emplace(server_.port());
        ASSERT_TRUE(server_.accept());
    }
    /// Asks with the limit under test again and again until a message comes or the patience
    /// runs out: loopback delivers at once, but the test does not count on when.
    std::optional<std::string> receiveRepeatedly() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::optional<std::string> got;
        while (!got && std::chrono::steady_clock::now() < deadline)
            got = server_.receive(GetParam());
        return got;
    }

    ScriptedServer server_;
    std::optional<TestClient> client_;
};

TEST_P(ScriptedServerReceive, ReadsWhatHasArrivedWithinAnyLimit) {
    client_->send("hello");
    client_->send("again");
    EXPECT_EQ(receiveRepeatedly(), std::optional<std::string>("hello"));
    EXPECT_EQ(receiveRepeatedly(), std::optional<std::string>("again"));
}

TEST_P(ScriptedServerReceive, WaitsOutItsLimitOnAnEmptySocketAndEndsWithTheConnection) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.receive(GetParam()), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - before, GetParam()) << "returned before its limit";
    client_->send("last");
    client_->close();
    EXPECT_EQ(receiveRepeatedly(), std::optional<std::string>("last"));
    EXPECT_EQ(server_.receive(patience), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Limits, ScriptedServerReceive, testing::Values(0ms, 1ms, 2ms, 50ms),
                         [](const auto& info) {
                             return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
}  // namespace brallo::support
