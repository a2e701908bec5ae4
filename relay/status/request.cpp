// Beast's sans-I/O parser, fed the whole head received so far. What Beast accepts and the port
// does not (lower-case or long methods, targets that are not paths, bodies) is refused here.
#include "request.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace brallo::relay::status {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t maxMethod = 16;

bool upperWord(std::string_view word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Whether the start of the request line can still become "METHOD ": a scanner or a TLS hello
// is refused at its first bytes instead of after two seconds.
bool methodCanStart(std::string_view bytes) {
    const std::size_t space = bytes.find(' ');
    const std::string_view word = bytes.substr(0, std::min(space, maxMethod + 1));
    if (!upperWord(word) || word.size() > maxMethod) return false;
    return space == bytes.npos || space > 0;
}

bool bareLf(std::string_view bytes, std::size_t i) {
    return bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
}

// Beast wants CRLF; a bare LF (from a hand-typed request) becomes one. Empty when there is no
// bare LF, the common case.
std::string withCrlf(std::string_view bytes) {
    std::size_t first = 0;
    while (first < bytes.size() && !bareLf(bytes, first)) ++first;
    if (first == bytes.size()) return {};
    std::string out(bytes.substr(0, first));
    for (std::size_t i = first; i < bytes.size(); ++i) {
        if (bareLf(bytes, i)) out += '\r';
        out += bytes[i];
    }
    return out;
}

// How many bytes of `original` made the first `fed` bytes of withCrlf(original).
std::size_t originalBytes(std::string_view original, std::size_t fed) {
    std::size_t i = 0;
    for (std::size_t made = 0; made < fed && i < original.size(); ++i)
        made += bareLf(original, i) ? 2 : 1;
    return i;
}

std::string text(boost::beast::string_view s) {
    return std::string(s.data(), s.size());
}

}  // namespace

RequestHead readRequestHead(std::string_view bytes) {
    RequestHead head;
    if (!methodCanStart(bytes)) {
        head.state = RequestHead::State::bad;
        return head;
    }
    // Only the first maxRequestHead bytes can hold the head.
    const std::string_view original = bytes.substr(0, maxRequestHead);
    const std::string converted = withCrlf(original);
    std::string_view input = converted.empty() ? original : std::string_view(converted);
    input = input.substr(0, maxRequestHead);

    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestHead);
    boost::beast::error_code error;
    const std::size_t used =
        parser.put(boost::asio::const_buffer(input.data(), input.size()), error);
    if (error == http::error::need_more) {
        head.state = input.size() >= maxRequestHead ? RequestHead::State::tooLarge
                                                    : RequestHead::State::incomplete;
        return head;
    }
    if (error == http::error::header_limit) {
        head.state = RequestHead::State::tooLarge;
        return head;
    }
    head.state = RequestHead::State::bad;
    // A body would be read as the next request; the port's requests have none.
    if (error || !parser.is_header_done() || !parser.is_done()) return head;
    const auto& request = parser.get();
    const boost::beast::string_view method = request.method_string();
    const boost::beast::string_view target = request.target();
    if (method.size() > maxMethod || !upperWord({method.data(), method.size()})) return head;
    if (target.empty() || target[0] != '/') return head;
    if (!std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 127; }))
        return head;
    head.method = text(method);
    head.path = text(target.substr(0, target.find('?')));
    head.http11 = request.version() == 11;
    for (const auto& field : request) {
        switch (field.name()) {
            case http::field::upgrade:
                head.upgrade = text(field.value());
                break;
            case http::field::connection:
                head.connection = text(field.value());
                break;
            case http::field::sec_websocket_key:
                head.websocketKey = text(field.value());
                break;
            case http::field::sec_websocket_version:
                head.websocketVersion = text(field.value());
                break;
            case http::field::accept_encoding:
                if (!head.acceptEncoding.empty()) head.acceptEncoding += ", ";
                head.acceptEncoding += text(field.value());
                break;
            default:
                break;
        }
    }
    head.extra = bytes.size() - (converted.empty() ? used : originalBytes(original, used));
    head.state = RequestHead::State::complete;
    return head;
}

bool acceptsGzip(std::string_view acceptEncoding) {
    // q=0 (or 0.0, 0.00, 0.000) refuses a coding; any other weight allows it.
    auto allowed = [](const http::param_list& params) {
        for (const auto& [name, value] : params) {
            if (!boost::beast::iequals(name, "q")) continue;
            return !(value.size() >= 1 && value[0] == '0' &&
                     std::all_of(value.begin() + 1, value.end(),
                                 [](char c) { return c == '.' || c == '0'; }));
        }
        return true;
    };
    // Beast 1.74's ext_list gives the last coding of a list the parameters of the one before
    // it when it has none of its own ("identity;q=0, gzip": gzip;q=0); a trailing comma, which
    // the list's grammar allows, makes it read that coding's own (empty) parameters.
    const std::string list = std::string(acceptEncoding) + ",";
    bool star = false;
    for (const auto& [coding, params] : http::ext_list({list.data(), list.size()})) {
        if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip"))
            return allowed(params);
        if (coding == "*") star = allowed(params);
    }
    return star;
}

}  // namespace brallo::relay::status
