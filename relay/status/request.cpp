// A strict request line: anything a browser or a Prometheus scraper does not send is refused.
#include "request.h"

#include <algorithm>
#include <cctype>

namespace brallo::relay::status {

namespace {

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Header lines between the request line and the empty line; lines without a colon are skipped
// as before.
void readHeaders(std::string_view lines, RequestHead& head) {
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == lines.npos ? std::string_view() : lines.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t colon = line.find(':');
        if (colon == line.npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (sameWord(name, "upgrade")) head.upgrade = value;
        else if (sameWord(name, "connection")) head.connection = value;
        else if (sameWord(name, "sec-websocket-key")) head.websocketKey = value;
        else if (sameWord(name, "sec-websocket-version")) head.websocketVersion = value;
    }
}

}  // namespace

RequestHead readRequestHead(std::string_view bytes) {
    RequestHead head;
    std::size_t lineEnd = bytes.find('\n');
    std::size_t headEnd = bytes.find("\r\n\r\n");
    if (std::size_t bare = bytes.find("\n\n"); bare < headEnd) headEnd = bare;
    if (lineEnd == bytes.npos || headEnd == bytes.npos) {
        head.state = bytes.size() >= maxRequestHead ? RequestHead::State::tooLarge
                                                    : RequestHead::State::incomplete;
        // A request line that is already wrong need not wait for the rest.
        std::string_view start = bytes.substr(0, std::min<std::size_t>(lineEnd, bytes.size()));
        std::size_t letters = 0;
        while (letters < start.size() && start[letters] >= 'A' && start[letters] <= 'Z') ++letters;
        if (letters < start.size() && (start[letters] != ' ' || letters == 0 || letters > 16))
            head.state = RequestHead::State::bad;
        return head;
    }
    if (headEnd + 2 > maxRequestHead) {
        head.state = RequestHead::State::tooLarge;
        return head;
    }
    std::string_view line = bytes.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    head.state = RequestHead::State::bad;
    std::size_t space = line.find(' ');
    if (space == line.npos || space == 0 || space > 16) return head;
    std::string_view method = line.substr(0, space);
    if (!std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return head;
    std::string_view rest = line.substr(space + 1);
    std::size_t second = rest.find(' ');
    if (second == rest.npos) return head;
    std::string_view target = rest.substr(0, second);
    std::string_view version = rest.substr(second + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return head;
    if (target.empty() || target[0] != '/') return head;
    if (!std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 127; }))
        return head;
    head.method = std::string(method);
    head.path = std::string(target.substr(0, target.find('?')));
    head.http11 = version == "HTTP/1.1";
    const bool crlf = bytes.substr(headEnd, 4) == "\r\n\r\n";
    const std::size_t headBytes = headEnd + (crlf ? 4 : 2);
    readHeaders(bytes.substr(lineEnd + 1, headBytes - lineEnd - 1), head);
    head.extra = bytes.size() - headBytes;
    head.state = RequestHead::State::complete;
    return head;
}

}  // namespace brallo::relay::status
