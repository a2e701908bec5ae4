// FIPS 180-4 SHA-1 over a whole message held in memory.
#include "brallo/websocket/sha1.h"

#include <bit>
#include <vector>

namespace brallo::websocket {

// Hashes the whole input in one call by first copying it into a padded buffer, so the input is
// held twice in memory while it runs.
std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<std::uint8_t> m(bytes.begin(), bytes.end());
    // The message length in bits, which the padding stores big-endian in its last 8 bytes.
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    // The padding is one 0x80 byte, then zeros until the size is 8 short of a multiple of 64. For
    // example, 3 bytes become 56 and then 64. A 56-byte input needs a second block: 57 bytes,
    // zeros to 120, then 128.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(bits >> shift));
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Each 64-byte block is read as sixteen big-endian 32-bit words.
            const std::size_t at = block + 4 * static_cast<std::size_t>(i);
            w[i] = std::uint32_t{m[at]} << 24 | std::uint32_t{m[at + 1]} << 16 |
                   std::uint32_t{m[at + 2]} << 8 | m[at + 3];
        }
        // Expands the sixteen words to eighty, each from four earlier ones rotated left by one.
        for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Additions wrap modulo 2^32 because every operand is uint32_t.
            const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = t;
        }
        // Each block's result is added into the running state, so the blocks chain in order.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    // Byte i is taken from word i/4, counting bytes from the top; for example, i = 5 gives h[1] >>
    // 16.
    for (std::size_t i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

// Standard alphabet with '=' padding, so 3 bytes give 4 digits. With size 0 the loop never reads
// bytes and the result is empty.
std::string base64(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16 |
                                (i + 1 < size ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < size ? bytes[i + 2] : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        // When only one byte remains, the group ends in "=="; when two remain, it ends in one '='.
        out += i + 1 < size ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? digits[n & 63] : '=';
    }
    return out;
}

}  // namespace brallo::websocket
