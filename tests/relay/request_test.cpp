// The status port's request reader: what it accepts, refuses and waits for.
#include <gtest/gtest.h>

#include "relay/status/request.h"

namespace brallo::relay::status {
namespace {

using State = RequestHead::State;

// Each case feeds readRequestHead one byte string and gives the verdict with the method and path
// it must report; method and path stay empty for every verdict but complete.
TEST(RequestHead, Verdicts) {
    struct Case {
        std::string bytes;
        State state;
        std::string method, path;
    };
    // The fixed parts of the limit cases are 19 bytes ("GET / HTTP/1.1\r\nA: ") and 4 bytes (the
    // closing "\r\n\r\n"), so maxRequestHead - 23 filler bytes make a head of exactly the limit
    // and - 22 one byte over; unended input past the limit is expected as tooLarge, not
    // incomplete.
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
        // A head of exactly the limit, and one byte more.
        {"GET / HTTP/1.1\r\nA: " + std::string(maxRequestHead - 23, 'a') + "\r\n\r\n",
         State::complete, "GET", "/"},
        {"GET / HTTP/1.1\r\nA: " + std::string(maxRequestHead - 22, 'a') + "\r\n\r\n",
         State::tooLarge, "", ""},
        // No body: the port's answers take none, and its bytes would be read as a request.
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", State::bad, "", ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::bad, "", ""},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::complete, "POST", "/"},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", State::bad, "", ""},
        // Malformed headers.
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", State::bad, "", ""},
        {"GET / HTTP/1.1\r\nA b: c\r\n\r\n", State::bad, "", ""},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", State::bad, "", ""},
        {"GET /\xc3\xa9 HTTP/1.1\r\n\r\n", State::bad, "", ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", State::complete, "GET", "/"},
    };
    // Failure messages show only the first 40 bytes, which keeps the long filler cases readable.
    for (const auto& c : cases) {
        auto head = readRequestHead(c.bytes);
        EXPECT_EQ(head.state, c.state) << c.bytes.substr(0, 40);
        EXPECT_EQ(head.method, c.method) << c.bytes.substr(0, 40);
        EXPECT_EQ(head.path, c.path) << c.bytes.substr(0, 40);
    }
}

// One head checks how header values are kept: surrounding spaces trimmed, names matched without
// regard to case, the query cut from the path, the last of two Sec-WebSocket-Key lines kept, and
// repeated Accept-Encoding lines joined with ", ".
TEST(RequestHead, HeadersAndBytesAfterTheHead) {
    auto head = readRequestHead(
        "GET /watch/feed?x HTTP/1.1\r\nupgrade:  websocket \r\nCONNECTION: Upgrade\r\n"
        "Sec-WebSocket-Key: a\r\nSec-WebSocket-Key: b\r\nSec-WebSocket-Version: 13\r\n"
        "Accept-Encoding: br\r\nAccept-Encoding: gzip;q=0.5\r\n\r\nxyz");
    ASSERT_EQ(head.state, State::complete);
    EXPECT_EQ(head.path, "/watch/feed");
    EXPECT_TRUE(head.http11);
    EXPECT_EQ(head.upgrade, "websocket");
    EXPECT_EQ(head.connection, "Upgrade");
    EXPECT_EQ(head.websocketKey, "b");
    EXPECT_EQ(head.websocketVersion, "13");
    EXPECT_EQ(head.acceptEncoding, "br, gzip;q=0.5");
    // extra counts the bytes after the blank line: "xyz" gives 3.
    EXPECT_EQ(head.extra, 3u);
    // Bare line feeds count as one byte each.
    head = readRequestHead("GET / HTTP/1.0\nHost: x\n\nab");
    // The same head ended by bare line feeds is still complete; HTTP/1.0 leaves http11 false.
    ASSERT_EQ(head.state, State::complete);
    EXPECT_FALSE(head.http11);
    EXPECT_EQ(head.extra, 2u);
    // A head with nothing after it leaves extra at 0.
    EXPECT_EQ(readRequestHead("GET / HTTP/1.1\r\n\r\n").extra, 0u);
}

// Per these cases the coding name is matched without case and x-gzip counts, a q of zero in any
// spelling refuses, and an explicit gzip entry decides over "*" whichever comes first.
TEST(RequestHead, AcceptsGzip) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"gzip, deflate, br", true},  {"", false},
        {"deflate", false},           {"GZip", true},
        {"x-gzip", true},             {"gzip;q=0.001", true},
        {"gzip;q=0", false},          {"gzip ; q=0.0", false},
        {"gzip;Q=0.000", false},      {"*", true},
        {"*;q=0", false},             {"gzip;q=0, *", false},
        {"*, gzip;q=0", false},       {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"identity;q=0, gzip", true}, {"gzipped", false},
    };
    // The value is printed on a failure so the case can be found.
    for (const auto& [value, gzip] : cases) EXPECT_EQ(acceptsGzip(value), gzip) << value;
}

}  // namespace
}  // namespace brallo::relay::status
