// The browser feed's WebSocket halves without sockets: the handshake's answers to honest and
// lying requests, the frames a browser may and may not send, and the files the status port
// serves from the data folder.
#include <gtest/gtest.h>

#include "relay/status/http_server.h"
#include "relay/status/websocket.h"

namespace brallo::relay::status {
namespace {

using websocket::FrameReader;
using State = FrameReader::State;

// Builds a request head from the given request line, a fixed Host header and the caller's headers.
// Each header must already end in CRLF, so the closing "\r\n" supplies the empty line that ends
// the head.
std::string handshake(const std::string& headers, const std::string& line = "GET /watch/feed HTTP/1.1") {
    return line + "\r\nHost: x\r\n" + headers + "\r\n";
}
// Connection lists "Upgrade" after another token. The first case expects this head to succeed, so
// the Upgrade token must be found inside a comma-separated list rather than as the whole value.
const std::string honest = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n";

// Each key goes through acceptKey and is compared with its known accept value. The key is streamed
// into the failure message so that a mismatch names its input.
TEST(WebSocket, AcceptKeysFollowTheStandard) {
    // RFC 6455's example, the example of Wikipedia's WebSocket article, and keys of all-zero and
    // all-one bits (Python's hashlib and base64 gave these).
    for (const auto& [key, accept] : std::vector<std::pair<std::string, std::string>>{
             {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
             {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
             {"AAAAAAAAAAAAAAAAAAAAAA==", "ICX+Yqv66kxgM0FcWaLWlFLwTAI="},
             {"/////////////////////w==", "XXpj4jYzLM2yUE0C7TIgMwTQh2g="}})
        EXPECT_EQ(websocket::acceptKey(key), accept) << key;
}

TEST(WebSocket, HandshakeAnswers) {
    // A request text, whether the upgrade should succeed, and the prefix its status line must
    // start with.
    struct Case {
        std::string request;
        bool ok;
        std::string status;
    };
    // The first two heads are accepted, the second with every header name and value in other
    // letter cases, so matching ignores case. HTTP/1.0 and POST get 400. A missing Upgrade, a
    // missing Connection, or version 8 get 426. A short key, a key with a character outside
    // base64, and no key at all get 400.
    const std::vector<Case> cases = {
        {handshake(honest), true, "HTTP/1.1 101 "},
        {handshake("upgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-key: "
                   "dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n"),
         true, "HTTP/1.1 101 "},
        {handshake(honest, "GET /watch/feed HTTP/1.0"), false, "HTTP/1.1 400 "},
        {handshake(honest, "POST /watch/feed HTTP/1.1"), false, "HTTP/1.1 400 "},
        {handshake("Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n"),
         false, "HTTP/1.1 426 "},
        {handshake("Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n"),
         false, "HTTP/1.1 426 "},
        {handshake("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                   "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n"),
         false, "HTTP/1.1 426 "},
        {handshake("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: short==\r\n"
                   "Sec-WebSocket-Version: 13\r\n"),
         false, "HTTP/1.1 400 "},
        {handshake("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                   "dGhlIHNhbXBsZSBub25jZQ!=\r\nSec-WebSocket-Version: 13\r\n"),
         false, "HTTP/1.1 400 "},
        {handshake("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"),
         false, "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        auto head = readRequestHead(c.request);
        // Each request must first read as a complete head, so a failure further down belongs to
        // answer, not to readRequestHead.
        ASSERT_EQ(head.state, RequestHead::State::complete) << c.request;
        auto answer = websocket::answer(head);
        EXPECT_EQ(answer.ok, c.ok) << c.request;
        // rfind with position 0 returns 0 only when the response starts with the status, so only
        // the code is checked and not the reason phrase.
        EXPECT_EQ(answer.response.rfind(c.status, 0), 0u) << c.request << answer.response;
    }
    // The accept header must carry the value that the first acceptKey case computes for the honest
    // key.
    auto ok = websocket::answer(readRequestHead(handshake(honest)));
    EXPECT_NE(ok.response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    // Bytes after the blank line are not part of the head. extra counts them, here the two bytes
    // "xy", which a live connection would hand on as the first frame bytes.
    EXPECT_EQ(readRequestHead(handshake(honest) + "xy").extra, 2u);
}

// A frame as a browser sends it: masked with `mask`.
std::string frame(int first, std::string_view payload, bool masked = true, std::string mask = "k3y!") {
    // The first byte is taken as given, FIN bit, reserved bits and opcode together, so cases can
    // build first bytes no browser would send.
    std::string f(1, static_cast<char>(first));
    const std::size_t n = payload.size();
    // The mask flag is the high bit of the second byte. The low seven bits hold the length or one
    // of the markers 126 and 127.
    const char bit = masked ? static_cast<char>(0x80) : 0;
    // Lengths under 126 fit in the seven bits. Lengths 126 to 65535 use marker 126 and a 16-bit
    // big-endian length. For example, 200 bytes gives 0xFE (0x80|126), 0x00, 0xC8. Larger lengths
    // use marker 127 and eight bytes.
    if (n < 126) {
        f += static_cast<char>(bit | static_cast<char>(n));
    } else if (n < 65536) {
        f += static_cast<char>(bit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(bit | 127);
        // Eight length bytes, most significant first, from shifts 56, 48 and so on down to 0.
        for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
    }
    // The four mask bytes follow the length, and payload byte i is XORed with mask[i % 4]. An
    // unmasked frame carries neither the mask nor any XOR.
    if (masked) f += mask;
    for (std::size_t i = 0; i < n; ++i)
        f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return f;
}

TEST(WebSocket, FramesABrowserMayAndMayNotSend) {
    // The bytes fed in, the state the reader must end in, and the message bytes it must have
    // written to data by then.
    struct Case {
        std::string bytes;
        State state;
        std::string data;
    };
    // One byte over the reader's message limit.
    const std::string big(FrameReader::maxMessage + 1, 'x');
    // 0x81 and 0x82 are complete text and binary frames. A ping between fragments does not break
    // the message, and a close (0x88) stops the reader before the later "tch". Where a fragment
    // came before the fault, its payload is already in data. A 14-byte cut of a 70000-byte frame
    // is exactly 2 + 8 length bytes + 4 mask bytes. A 5-byte cut ends inside the mask, so the
    // reader stays open with nothing delivered yet.
    const std::vector<Case> cases = {
        {frame(0x81, "watch 1\n"), State::open, "watch 1\n"},
        {frame(0x82, "watch 1\n"), State::open, "watch 1\n"},
        {frame(0x01, "wat") + frame(0x89, "ping") + frame(0x80, "ch 1\n"), State::open,
         "watch 1\n"},
        {frame(0x81, "wa") + frame(0x88, "") + frame(0x81, "tch"), State::closing, "wa"},
        {frame(0x81, "watch 1\n", false), State::bad, ""},
        {frame(0xC1, "x"), State::bad, ""},                         // a reserved bit
        {frame(0x83, "x"), State::bad, ""},                         // an unknown data opcode
        {frame(0x8B, ""), State::bad, ""},                          // an unknown control opcode
        {frame(0x09, "ping"), State::bad, ""},                      // a fragmented control frame
        {frame(0x89, std::string(126, 'p')), State::bad, ""},       // a control frame too long
        {frame(0x80, "x"), State::bad, ""},                         // a continuation alone
        {frame(0x01, "a") + frame(0x81, "b"), State::bad, "a"},     // a message inside another
        {frame(0x81, big), State::bad, ""},                         // one frame too long
        {frame(0x01, big.substr(0, 1000)) + frame(0x80, big.substr(0, 100)), State::bad,
         big.substr(0, 1000)},                                      // fragments too long in all
        // A header announcing more than the limit is refused before its payload comes.
        {frame(0x82, std::string(70000, 'x')).substr(0, 14), State::bad, ""},
        {frame(0x81, "watch 1\n").substr(0, 5), State::open, ""},
    };
    // Each case runs on two fresh readers. The reader fed one byte at a time must reach the same
    // state and data, so it has to keep partial headers, masks and payloads across calls.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        FrameReader whole;
        std::string data;
        EXPECT_EQ(whole.feed(c.bytes, data), c.state) << "case " << i;
        EXPECT_EQ(data, c.data) << "case " << i;
        // A refused stream must also say why.
        if (c.state == State::bad) {
            EXPECT_FALSE(whole.problem().empty()) << "case " << i;
        }
        // Byte by byte, the same.
        FrameReader slow;
        std::string slowData;
        State state = State::open;
        // The view points at the loop's own byte, so it is valid only for this one call. Only the
        // state returned by the last call is compared.
        for (char b : c.bytes) state = slow.feed(std::string_view(&b, 1), slowData);
        EXPECT_EQ(state, c.state) << "case " << i;
        EXPECT_EQ(slowData, c.data) << "case " << i;
        // Nothing counts after a close or a fault.
        if (c.state != State::open) {
            EXPECT_EQ(whole.feed(frame(0x81, "more"), data), c.state) << "case " << i;
            EXPECT_EQ(data, c.data) << "case " << i;
        }
    }
}

TEST(WebSocket, ServerFrameHeaders) {
    // Server frames go unmasked with 0x82, FIN plus binary. 5 fits in one length byte. 126 is the
    // first length needing the 16-bit form (0x7e, then 0x00 0x7e). 65536 is the first needing the
    // 64-bit form (0x7f, then 00 00 00 00 00 01 00 00).
    EXPECT_EQ(websocket::binaryHeader(5), std::string("\x82\x05", 2));
    EXPECT_EQ(websocket::binaryHeader(126), std::string("\x82\x7e\x00\x7e", 4));
    EXPECT_EQ(websocket::binaryHeader(65536), std::string("\x82\x7f\0\0\0\0\0\x01\0\0", 10));
}

// dataFileOf maps a request path to a file under the data folder, with an empty string meaning
// refused. The cases expect a watch number without leading zeros and not over-long, and single
// plain names under /web. Map names may have no inner dot before .txt and one extra part before
// .bmp, and only two named pictures are allowed at the top of /data.
TEST(StatusFiles, OnlyThePagesFilesMapsAndPictures) {
    struct Case {
        std::string path, file;
    };
    const std::vector<Case> cases = {
        {"/watch", "web/list.html"},
        {"/watch/7", "web/watch.html"},
        {"/watch/12345678901234567890", ""},
        {"/watch/07", ""},
        {"/watch/", ""},
        {"/watch/1/x", ""},
        {"/web/watch.js", "web/watch.js"},
        {"/web/brallo-watch.wasm", "web/brallo-watch.wasm"},
        {"/web/../maps/map1.txt", ""},
        {"/web/.hidden", ""},
        {"/web/a/b", ""},
        {"/data/maps/map1.txt", "maps/map1.txt"},
        {"/data/maps/tower.fg.bmp", "maps/tower.fg.bmp"},
        {"/data/maps/tower.p2.bmp", "maps/tower.p2.bmp"},
        {"/data/maps/a.b.txt", ""},
        {"/data/maps/../../etc/passwd.txt", ""},
        {"/data/maps/map1.png", ""},
        {"/data/l.bmp", "l.bmp"},
        {"/data/winner.bmp", "winner.bmp"},
        {"/data/other.bmp", ""},
        {"/data/", ""},
    };
    // The path is streamed into the failure message so that each refused or misrouted case names
    // itself.
    for (const auto& c : cases) EXPECT_EQ(dataFileOf(c.path), c.file) << c.path;
}

}  // namespace
}  // namespace brallo::relay::status
