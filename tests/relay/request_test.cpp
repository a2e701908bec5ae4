// The status port's request reader: what it accepts, refuses and waits for.
#include <gtest/gtest.h>

#include "relay/status/request.h"

namespace brallo::relay::status {
namespace {

using State = RequestHead::State;

TEST(RequestHead, Verdicts) {
    struct Case {
        std::string bytes;
        State state;
        std::string method, path;
    };
    const std::vector<Case> cases = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", State::complete, "GET", "/metrics"},
        {"HEAD /status?x=1 HTTP/1.0\n\n", State::complete, "HEAD", "/status"},
        {"POST / HTTP/1.1\r\n\r\n", State::complete, "POST", "/"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", State::incomplete, "", ""},
        {"GET /metr", State::incomplete, "", ""},
        {"", State::incomplete, "", ""},
        {"get / HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"get /", State::bad, "", ""},
        {"\x16\x03\x01", State::bad, "", ""},
        {"GET / HTTP/2.0\r\n\r\n", State::bad, "", ""},
        {"GET metrics HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"GET  / HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"GET /\r\n\r\n", State::bad, "", ""},
        {"ABCDEFGHIJKLMNOPQ / HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"GET / HTTP/1.1\r\n" + std::string(maxRequestHead, 'h'), State::tooLarge, "", ""},
        {"GET /" + std::string(maxRequestHead, 'a'), State::tooLarge, "", ""},
        {"GET / HTTP/1.1\r\nA: " + std::string(maxRequestHead, 'a') + "\r\n\r\n", State::tooLarge,
         "", ""},
    };
    for (const auto& c : cases) {
        auto head = readRequestHead(c.bytes);
        EXPECT_EQ(head.state, c.state) << c.bytes.substr(0, 40);
        EXPECT_EQ(head.method, c.method) << c.bytes.substr(0, 40);
        EXPECT_EQ(head.path, c.path) << c.bytes.substr(0, 40);
    }
}

}  // namespace
}  // namespace brallo::relay::status
