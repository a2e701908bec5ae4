// The client's frame and the reader of a server's frames: a header is gathered byte by byte
// (it may arrive in pieces), its payload then passes through without being held.
#include "brallo/websocket/client_frames.h"

#include <algorithm>

namespace brallo::websocket {

std::string clientFrame(int opcode, std::string_view payload,
                        const std::array<std::uint8_t, 4>& mask) {
    // The first byte holds FIN and the opcode's low four bits. Every length byte has the mask bit
    // 0x80 set.
    std::string f(1, static_cast<char>(0x80 | (opcode & 0x0F)));
    const std::uint64_t size = payload.size();
    // The length uses its shortest form: up to 125 in seven bits, up to 65535 as 126 and two
    // big-endian bytes, otherwise 127 and eight bytes. A 300-byte payload gives 0xFE 0x01 0x2C.
    if (size < 126) {
        f += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(size >> 8);
        f += static_cast<char>(size & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((size >> shift) & 0xFF);
    }
    f.append(mask.begin(), mask.end());
    // Payload byte i is XORed with mask byte i % 4.
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
    return f;
}

ServerFrameReader::State ServerFrameReader::fail(std::string why) {
    state_ = State::bad;
    problem_ = std::move(why);
    // Clearing the header means a partly gathered header cannot be resumed. feed stops because the
    // state is no longer open.
    header_.clear();
    return state_;
}

// Requires header_ to hold exactly `length` bytes and `payload` to be the length already decoded
// from them.
bool ServerFrameReader::startFrame(std::size_t length, std::uint64_t payload) {
    const auto b0 = static_cast<std::uint8_t>(header_[0]);
    const auto b1 = static_cast<std::uint8_t>(header_[1]);
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0F;
    if ((b0 & 0x70) != 0) return fail("reserved bits set (no extension was agreed)"), false;
    if ((b1 & 0x80) != 0) return fail("a masked frame from the server"), false;
    // A 16-bit length below 126, or a 64-bit length that would fit in 16 bits, is refused.
    if ((length == 4 && payload < 126) || (length == 10 && payload <= 0xFFFF))
        return fail("a length not in its shortest form"), false;
    if (payload >> 63) return fail("a length with its highest bit set"), false;
    const bool control = (opcode & 0x08) != 0;
    if (control) {
        if (opcode > 0x0A) return fail("an unknown control frame"), false;
        if (!fin) return fail("a fragmented control frame"), false;
        if (payload > 125) return fail("a control frame over 125 bytes"), false;
        // For a close frame, its payload and everything after it are left unread, and header_
        // keeps the header.
        if (opcode == 0x08) {
            state_ = State::closing;
            return false;
        }
    } else {
        if (opcode > 0x02) return fail("an unknown data frame"), false;
        if (opcode == 0 && !inMessage_) return fail("a continuation without a message"), false;
        if (opcode != 0 && inMessage_) return fail("a new message inside a fragmented one"), false;
        // The message stays open until a data frame with FIN arrives.
        inMessage_ = !fin;
    }
    header_.clear();
    inFrame_ = true;
    // A control frame's payload (ping or pong) is counted down but not passed on.
    dataFrame_ = !control;
    remaining_ = payload;
    return true;
}

ServerFrameReader::State ServerFrameReader::feed(std::string_view bytes, std::string& data) {
    std::size_t at = 0;
    // The loop alternates between passing payload and gathering a header one byte at a time, so
    // either may be split across calls.
    while (state_ == State::open) {
        if (inFrame_) {
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, bytes.size() - at));
            if (dataFrame_) data.append(bytes.substr(at, take));
            at += take;
            remaining_ -= take;
            // When the bytes run out mid-payload, the next feed continues with remaining_.
            if (remaining_ > 0) break;
            // A frame with an empty payload ends here on the pass right after its header, and
            // counts even when no bytes are left.
            inFrame_ = false;
            if (dataFrame_) ++dataFrames_;
            continue;
        }
        if (at == bytes.size()) break;
        header_ += bytes[at++];
        if (header_.size() < 2) continue;
        const std::uint64_t seven = static_cast<std::uint8_t>(header_[1]) & 0x7F;
        // The 7-bit field decides the header's size: 126 means 4 bytes, 127 means 10. Masked
        // frames never reach a mask key because startFrame refuses them.
        const std::size_t length = seven == 126 ? 4 : seven == 127 ? 10 : 2;
        if (header_.size() < length) continue;
        std::uint64_t payload = seven;
        // The extended length is big-endian.
        if (length > 2) {
            payload = 0;
            for (std::size_t i = 2; i < length; ++i)
                payload = (payload << 8) | static_cast<std::uint8_t>(header_[i]);
        }
        if (!startFrame(length, payload)) break;
    }
    return state_;
}

}  // namespace brallo::websocket
