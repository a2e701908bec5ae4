// The accept key, the client's request and the reader of the server's answer head.
#include "brallo/websocket/handshake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "brallo/text/escape.h"

namespace brallo::websocket {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes of 0x80 and above valid for tolower.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only spaces and tabs count as the optional whitespace around a header value.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    // EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, and a closing NUL that the
    // resize drops. A 20-byte SHA-1 gives room for 29 and keeps 28; 16 key bytes keep 24.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                       static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

bool hasToken(std::string_view value, std::string_view token) {
    const std::string v = lower(value);
    std::size_t start = 0;
    // Using <= lets a trailing comma yield a final empty part. Each part is trimmed and compared
    // whole, so "keep-alive, Upgrade" matches "upgrade" but "upgrades" would not.
    while (start <= v.size()) {
        std::size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        if (trimmed(std::string_view(v).substr(start, comma - start)) == token) return true;
        start = comma + 1;
    }
    return false;
}

std::string acceptKey(std::string_view key) {
    // RFC 6455: base64 of the SHA-1 of the key and this GUID (nothing secret: SHA-1 is fine).
    const std::string keyed = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest returns 1 on success and sets size to the digest's length, 20 for SHA-1.
    if (EVP_Digest(keyed.data(), keyed.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available from libcrypto");
    return base64(digest, size);
}

std::string clientKey(const std::array<std::uint8_t, 16>& bytes) {
    return base64(bytes.data(), bytes.size());
}

std::string upgradeRequest(std::string_view host, std::string_view path, std::string_view key) {
    // The request ends with the empty line that closes an HTTP head.
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
           std::string(key) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

AnswerReader::State AnswerReader::refuse(std::string why) {
    state_ = State::refused;
    problem_ = std::move(why);
    // Dropping the buffered bytes on refusal keeps nothing from a refused answer.
    bytes_.clear();
    return state_;
}

AnswerReader::State AnswerReader::feed(std::string_view bytes) {
    // Once the answer is settled, later bytes are ignored.
    if (state_ != State::incomplete) return state_;
    // Only the head is kept: at most maxHead bytes and one read beyond it.
    bytes_.append(bytes);
    const std::size_t end = bytes_.find("\r\n\r\n");
    // end + 4 is the head's length including the blank line, and it must fit in maxHead. Otherwise
    // the reader waits until the buffer reaches maxHead; a terminator found too late also means
    // the buffer already passed maxHead, so the answer is refused.
    if (end == std::string::npos || end + 4 > maxHead) {
        if (bytes_.size() >= maxHead)
            return refuse("no answer head within " + std::to_string(maxHead) + " bytes");
        return state_;
    }
    // The head keeps the CRLF of its last header line, so every line in the loop below ends in
    // CRLF and next is never npos.
    const std::string_view head = std::string_view(bytes_).substr(0, end + 2);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    // The status line must be exactly "HTTP/1.1 101" or that followed by a space and any reason
    // phrase.
    if (status.rfind("HTTP/1.1 101 ", 0) != 0 && status != "HTTP/1.1 101")
        return refuse("answered \"" + text::escapeBytes(status, 80) + "\"");
    bool upgrade = false, connection = false, accepted = false;
    // A head with no header lines skips the loop and is refused for lacking Upgrade.
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        const std::size_t next = head.find("\r\n", at);
        const std::string_view line = head.substr(at, next - at);
        at = next + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return refuse("a header line without a name: \"" + text::escapeBytes(line, 80) + "\"");
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        // A repeated header overwrites the result of the earlier one.
        if (name == "upgrade") upgrade = hasToken(value, "websocket");
        if (name == "connection") connection = hasToken(value, "upgrade");
        // The accept value is compared exactly, with case, since it is base64.
        if (name == "sec-websocket-accept") accepted = value == expected_;
        // The request asked for no extension or subprotocol, so any answer that names one is
        // refused outright.
        if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            return refuse("an extension or subprotocol that was not asked for");
    }
    if (!upgrade) return refuse("no \"Upgrade: websocket\"");
    if (!connection) return refuse("no \"Connection: Upgrade\"");
    if (!accepted) return refuse("no Sec-WebSocket-Accept of the key sent");
    // Only the head is erased; what follows it stays for takeRest as the server's first frames.
    bytes_.erase(0, end + 4);
    state_ = State::accepted;
    return state_;
}

std::string AnswerReader::takeRest() {
    // Before acceptance this returns nothing, so head bytes are never handed out as frames.
    if (state_ != State::accepted) return {};
    std::string rest;
    rest.swap(bytes_);
    return rest;
}

}  // namespace brallo::websocket
