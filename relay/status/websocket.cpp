// The handshake and the frame reader.
#include "websocket.h"

#include <algorithm>

#include "brallo/websocket/handshake.h"

namespace brallo::relay::status::websocket {

namespace {

// Accepts only the exact shape of 16 bytes in base64: 24 characters, of which the first 22 come
// from the base64 alphabet and the last two are the "==" padding; it checks the shape and never
// decodes the key.
bool isBase64Key(std::string_view key) {
    // 16 bytes: 22 characters and "==".
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

// Builds a whole plain-text answer that closes the connection; `extra` carries additional header
// lines, each ending in CRLF. Content-Length counts the text plus its closing "\n", so "WebSocket
// version 13 only" (25 characters) gives 26.
std::string refusal(int code, const char* reason, const std::string& text,
                    const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size() + 1) + "\r\nConnection: close\r\n" + extra + "\r\n" + text +
           "\n";
}

}  // namespace

std::string acceptKey(std::string_view key) { return brallo::websocket::acceptKey(key); }

// Checks run in a fixed order and the first failure wins: the method and version, then the Upgrade
// and Connection tokens, then the version header, then the key, so each refusal names one problem.
Handshake answer(const RequestHead& head) {
    if (head.method != "GET" || !head.http11)
        return {false, refusal(400, "Bad Request", "a WebSocket needs GET over HTTP/1.1")};
    // A 426 answer tells the browser what to ask for, here by adding an Upgrade header line.
    if (!brallo::websocket::hasToken(head.upgrade, "websocket") ||
        !brallo::websocket::hasToken(head.connection, "upgrade"))
        return {false, refusal(426, "Upgrade Required", "this path is a WebSocket",
                               "Upgrade: websocket\r\n")};
    if (head.websocketVersion != "13")
        return {false, refusal(426, "Upgrade Required", "WebSocket version 13 only",
                               "Sec-WebSocket-Version: 13\r\n")};
    if (!isBase64Key(head.websocketKey))
        return {false, refusal(400, "Bad Request", "a bad Sec-WebSocket-Key")};
    // Only this answer has ok set; the caller then hands the connection to the frame reader.
    return {true, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Accept: " +
                      acceptKey(head.websocketKey) + "\r\n\r\n"};
}

// Drops any buffered bytes, so a bad reader holds no more than its message; every later feed
// returns bad at once.
FrameReader::State FrameReader::fail(const std::string& why) {
    state_ = State::bad;
    problem_ = why;
    pending_.clear();
    return state_;
}

FrameReader::State FrameReader::feed(std::string_view bytes, std::string& data) {
    if (state_ != State::open) return state_;
    // An incomplete frame is at most a header (14 bytes) and 1,024 payload bytes: more
    // without a whole frame is refused below, so pending_ stays small.
    pending_.append(bytes);
    // `at` is the start of the first frame not yet consumed; whole frames are erased together
    // after the loop, not one at a time.
    std::size_t at = 0;
    while (state_ == State::open) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (rest.size() < 2) break;
        const auto b0 = static_cast<std::uint8_t>(rest[0]);
        const auto b1 = static_cast<std::uint8_t>(rest[1]);
        const bool fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0F;
        // Checked from the first two bytes alone, so a fault in a header is refused before the
        // rest of the frame arrives.
        if ((b0 & 0x70) != 0) return fail("reserved bits set (no extension was agreed)");
        if ((b1 & 0x80) == 0) return fail("an unmasked frame");
        std::uint64_t length = b1 & 0x7F;
        std::size_t header = 2;
        // Length 126 means a 16-bit big-endian length follows and 127 a 64-bit one. A header cut
        // short breaks out of the loop to wait for more bytes.
        if (length == 126) {
            if (rest.size() < 4) break;
            length = (std::uint64_t{static_cast<std::uint8_t>(rest[2])} << 8) |
                     static_cast<std::uint8_t>(rest[3]);
            header = 4;
        } else if (length == 127) {
            if (rest.size() < 10) break;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(rest[static_cast<std::size_t>(i)]);
            header = 10;
        }
        const bool control = (opcode & 0x08) != 0;
        if (control) {
            if (opcode > 0x0A) return fail("an unknown control frame");
            if (!fin) return fail("a fragmented control frame");
            // All limits are checked before waiting for the payload, so an oversized frame is
            // refused after its header and never buffered.
            if (length > 125) return fail("a control frame over 125 bytes");
        } else {
            if (opcode > 0x02) return fail("an unknown data frame");
            if (opcode == 0 && !inMessage_) return fail("a continuation without a message");
            if (opcode != 0 && inMessage_) return fail("a new message inside a fragmented one");
            // Subtracting avoids overflow: messageBytes_ never exceeds maxMessage. With 1,000
            // bytes already in a fragmented message, a frame longer than 24 bytes fails.
            if (length > maxMessage - messageBytes_)
                return fail("a message over " + std::to_string(maxMessage) + " bytes");
        }
        // Each client frame carries a 4-byte mask between the header and the payload, so a 5-byte
        // payload with a 2-byte header takes 11 bytes.
        const std::size_t total = header + 4 + static_cast<std::size_t>(length);
        if (rest.size() < total) break;
        const std::string_view mask = rest.substr(header, 4);
        const std::string_view payload = rest.substr(header + 4, static_cast<std::size_t>(length));
        at += total;
        // After a close frame the loop stops, and later bytes are ignored because feed returns at
        // once whenever the state is not open.
        if (opcode == 0x08) {
            state_ = State::closing;
            break;
        }
        if (control) continue;  // ping and pong: the feed needs neither
        const std::size_t start = data.size();
        data.append(payload);
        // Unmasks the payload in place: byte i is XORed with mask byte i % 4.
        for (std::size_t i = 0; i < payload.size(); ++i)
            data[start + i] = static_cast<char>(data[start + i] ^ mask[i % 4]);
        messageBytes_ += payload.size();
        inMessage_ = !fin;
        // A final frame ends the message, so the next data frame starts a fresh count toward
        // maxMessage.
        if (fin) messageBytes_ = 0;
    }
    pending_.erase(0, at);
    return state_;
}

// Sets FIN and the binary opcode (0x82) and leaves the mask bit clear. A payload of 300 bytes
// (0x12C) gives 0x82, 126, 0x01, 0x2C.
std::string binaryHeader(std::size_t payload) {
    std::string h(1, static_cast<char>(0x82));
    if (payload < 126) {
        h += static_cast<char>(payload);
    } else if (payload <= 0xFFFF) {
        h += static_cast<char>(126);
        h += static_cast<char>(payload >> 8);
        h += static_cast<char>(payload & 0xFF);
    } else {
        h += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            h += static_cast<char>((static_cast<std::uint64_t>(payload) >> shift) & 0xFF);
    }
    return h;
}

}  // namespace brallo::relay::status::websocket
