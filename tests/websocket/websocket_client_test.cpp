// The WebSocket pieces from memory: the keys against the standard's example, the client's
// request and masked frame, the reader of a server's answer head (honest and lying answers) and
// of a server's frames (every length form, split anywhere, and the faults).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brallo/websocket/client_frames.h"
#include "brallo/websocket/handshake.h"

namespace brallo::websocket {
namespace {

// The accept value is checked against the standard's sample key first, then the client key is
// checked on the sample's own 16 bytes, so both directions of the handshake key rest on the
// published pair.
TEST(WebSocketKeys, FollowTheStandard) {
    // RFC 6455's example: its key is the base64 of the 16 bytes "the sample nonce".
    EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The nonce starts zeroed and is filled from the 16 characters of the text, which exactly fill
    // the array.
    std::array<std::uint8_t, 16> nonce{};
    const std::string text = "the sample nonce";
    std::copy(text.begin(), text.end(), nonce.begin());
    EXPECT_EQ(clientKey(nonce), "dGhlIHNhbXBsZSBub25jZQ==");
    // Keys of other bytes: all 24 characters, padded.
    std::array<std::uint8_t, 16> ones{};
    // Sixteen bytes make five full 3-byte groups plus one byte, so the key is 20 + 4 characters
    // and ends in two padding signs.
    ones.fill(0xFF);
    EXPECT_EQ(clientKey(ones), "/////////////////////w==");
}

TEST(WebSocketClient, RequestAndMaskedFrame) {
    // The request is compared as one exact string, so the header order, the CRLF line ends and the
    // closing blank line all have to match.
    EXPECT_EQ(upgradeRequest("127.0.0.1:8080", "/watch/feed", "dGhlIHNhbXBsZSBub25jZQ=="),
              "GET /watch/feed HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    // RFC 6455 5.7: a masked text "Hello".
    EXPECT_EQ(clientFrame(1, "Hello", {0x37, 0xfa, 0x21, 0x3d}),
              std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
    // The 16-bit and 64-bit lengths.
    EXPECT_EQ(clientFrame(2, std::string(200, 'x'), {0, 0, 0, 0}).substr(0, 4),
              std::string("\x82\xFE\x00\xC8", 4));
    // 70000 does not fit in 16 bits, so the 64-bit length form is used; the first 10 bytes are the
    // two header bytes plus the eight length bytes, and the mask follows them.
    EXPECT_EQ(clientFrame(2, std::string(70000, 'x'), {0, 0, 0, 0}).substr(0, 10),
              std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x11\x70", 10));
}

// The key and accept line of the standard's example are shared by the answer-head tests, so each
// reader built with `key` accepts only this accept value.
const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

TEST(WebSocketClient, AnswerHeads) {
    // Each case gives the expected state and a piece of the problem text; an empty piece is found
    // in any text, so cases without a problem pass that check.
    struct Case {
        const char* name;
        std::string answer;
        AnswerReader::State state;
        std::string problem;  ///< a part of it
    };
    // Both upgrade headers are shared so that each refusing case can leave out or change exactly
    // one thing.
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::vector<Case> cases = {
        {"honest", "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept + "\r\n",
         AnswerReader::State::accepted, ""},
        {"other case and lists", "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, "
                                 "upgrade\r\nsec-websocket-accept:  s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         AnswerReader::State::accepted, ""},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         AnswerReader::State::refused, "answered \"HTTP/1.1 404 Not Found\""},
        {"wrong accept", "HTTP/1.1 101 x\r\n" + upgrade + "Sec-WebSocket-Accept: AAAA\r\n\r\n",
         AnswerReader::State::refused, "Sec-WebSocket-Accept"},
        {"no upgrade", "HTTP/1.1 101 x\r\nConnection: Upgrade\r\n" + accept + "\r\n",
         AnswerReader::State::refused, "Upgrade: websocket"},
        {"no connection", "HTTP/1.1 101 x\r\nUpgrade: websocket\r\n" + accept + "\r\n",
         AnswerReader::State::refused, "Connection: Upgrade"},
        {"an extension", "HTTP/1.1 101 x\r\n" + upgrade + accept +
                             "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         AnswerReader::State::refused, "extension"},
        {"a line without a name", "HTTP/1.1 101 x\r\n" + upgrade + ": x\r\n" + accept + "\r\n",
         AnswerReader::State::refused, "without a name"},
        {"endless", "HTTP/1.1 101 x\r\n" + std::string(5000, 'a'), AnswerReader::State::refused,
         "4096"},
        {"incomplete", "HTTP/1.1 101 x\r\n" + upgrade, AnswerReader::State::incomplete, ""},
    };
    // The "endless" case has 5000 bytes with no line end, and its problem must mention 4096.
    for (const Case& c : cases) {
        // Whole, and a byte at a time.
        AnswerReader whole(key), bytewise(key);
        // feed returns the state after the bytes given, so one call on the whole answer already
        // shows the outcome.
        EXPECT_EQ(whole.feed(c.answer), c.state) << c.name;
        // Feeding one byte at a time checks that the outcome does not depend on where the answer
        // is split; only the state is compared for this reader.
        for (char ch : c.answer) bytewise.feed(std::string_view(&ch, 1));
        EXPECT_EQ(bytewise.state(), c.state) << c.name;
        EXPECT_NE(whole.problem().find(c.problem), std::string::npos) << c.name << ": "
                                                                      << whole.problem();
    }
}

TEST(WebSocketClient, FramesAfterTheHeadAreKept) {
    AnswerReader reader(key);
    const std::string head = "HTTP/1.1 101 S\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                             accept + "\r\n";
    // The first 10 bytes end inside the status line, so the reader can only report incomplete.
    EXPECT_EQ(reader.feed(head.substr(0, 10)), AnswerReader::State::incomplete);
    // A frame arrives in the same piece as the end of the head; it has to be kept apart from the
    // head rather than read as a header line.
    EXPECT_EQ(reader.feed(head.substr(10) + "\x82\x02hi"), AnswerReader::State::accepted);
    EXPECT_EQ(reader.takeRest(), "\x82\x02hi");
    // A second call returns nothing, so takeRest hands the kept bytes over once.
    EXPECT_EQ(reader.takeRest(), "");
}

// A frame as a server sends it: unmasked, with the length in `lengthBytes` (0: the shortest).
std::string serverFrame(int first, std::string_view payload, int lengthBytes = 0) {
    std::string f(1, static_cast<char>(first));
    const std::uint64_t size = payload.size();
    // Shortest form: a size below 126 fits in the second byte, up to 0xFFFF needs two bytes, and
    // anything larger needs eight. For example, 200 takes 2.
    if (lengthBytes == 0) lengthBytes = size < 126 ? 1 : size <= 0xFFFF ? 2 : 8;
    // The one-byte form works only for sizes below 126; the fault cases pass larger byte counts
    // explicitly to build frames that use a longer form than needed.
    if (lengthBytes == 1) f += static_cast<char>(size);
    if (lengthBytes == 2) f += '\x7E';
    if (lengthBytes == 8) f += '\x7F';
    // Length bytes go most significant first: for 200 in two bytes, the shift runs 8 then 0,
    // giving 0x00 then 0xC8.
    if (lengthBytes > 1)
        for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8)
            f += static_cast<char>((size >> shift) & 0xFF);
    return f + std::string(payload);
}

TEST(WebSocketClient, ServerFramesOfEveryLengthSplitAnywhere) {
    std::string payloads, stream;
    // The sizes sit on both sides of each length-form boundary (125/126, 65535/65536), plus zero
    // and a large one.
    for (std::size_t size : {0u, 1u, 125u, 126u, 65535u, 65536u, 100000u}) {
        std::string p(size, 'a');
        // Each byte depends on its index and the payload size, so a dropped, repeated or misplaced
        // byte changes the joined data.
        for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        payloads += p;
        stream += serverFrame(0x82, p);
    }
    // A ping and a pong between, and a text message in two fragments.
    stream += serverFrame(0x89, "ping") + serverFrame(0x8A, "") + serverFrame(0x01, "wat") +
              serverFrame(0x89, "x") + serverFrame(0x80, "ch 1\n");
    // The two fragments "wat" and "ch 1\n" join into one message, while the ping and pong add
    // nothing to the data.
    payloads += "watch 1\n";
    // Pieces of 1, 3, 4096 and the whole stream split frames inside headers, length fields and
    // payloads.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        ServerFrameReader reader;
        std::string data;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_EQ(reader.feed(std::string_view(stream).substr(at, piece), data),
                      ServerFrameReader::State::open)
                << piece << ": " << reader.problem();
        EXPECT_EQ(data, payloads) << piece;
        // Nine is the seven whole binary frames plus the two fragments, so the three control
        // frames are not counted.
        EXPECT_EQ(reader.dataFrames(), 9u) << piece;
    }
}

TEST(WebSocketClient, ServerFrameFaults) {
    struct Case {
        const char* name;
        std::string bytes;
        ServerFrameReader::State state;
        std::string problem;
    };
    // Each case is fed whole; the problem text must contain the listed part.
    const std::vector<Case> cases = {
        {"masked", std::string("\x82\x81mask", 6) + "x", ServerFrameReader::State::bad, "masked"},
        {"a reserved bit", serverFrame(0xC2, "x"), ServerFrameReader::State::bad, "reserved"},
        {"a long length for a short frame", serverFrame(0x82, "x", 2),
         ServerFrameReader::State::bad, "shortest"},
        {"a 64-bit length for 16 bits", serverFrame(0x82, std::string(200, 'x'), 8),
         ServerFrameReader::State::bad, "shortest"},
        {"the highest length bit", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10),
         ServerFrameReader::State::bad, "highest"},
        {"an unknown data frame", serverFrame(0x83, "x"), ServerFrameReader::State::bad,
         "unknown data"},
        {"an unknown control frame", serverFrame(0x8B, "x"), ServerFrameReader::State::bad,
         "unknown control"},
        {"a fragmented ping", serverFrame(0x09, "x"), ServerFrameReader::State::bad, "fragmented"},
        {"a long ping", serverFrame(0x89, std::string(126, 'x')), ServerFrameReader::State::bad,
         "125"},
        {"a lone continuation", serverFrame(0x80, "x"), ServerFrameReader::State::bad,
         "continuation"},
        {"a message inside one", serverFrame(0x02, "x") + serverFrame(0x82, "y"),
         ServerFrameReader::State::bad, "inside"},
        {"a close", serverFrame(0x82, "ab") + serverFrame(0x88, "") + serverFrame(0x82, "cd"),
         ServerFrameReader::State::closing, ""},
    };
    for (const Case& c : cases) {
        ServerFrameReader reader;
        std::string data;
        EXPECT_EQ(reader.feed(c.bytes, data), c.state) << c.name;
        EXPECT_NE(reader.problem().find(c.problem), std::string::npos) << c.name << ": "
                                                                       << reader.problem();
        // Nothing after a fault or a close counts.
        EXPECT_EQ(reader.feed(serverFrame(0x82, "zz"), data), c.state) << c.name;
        EXPECT_EQ(data.find("zz"), std::string::npos) << c.name;
        // Data that came before the close frame stays, and the frame after it ("cd") is dropped.
        if (c.state == ServerFrameReader::State::closing) {
            EXPECT_EQ(data, "ab");
        }
    }
}

}  // namespace
}  // namespace brallo::websocket
