// Both datagrams are lines of "key value" after a first line of magic word, version and nonce.
// The query's padding is fixed bytes, so a query is one comparison and one hex read; the answer
// reader walks its lines in a fixed order and refuses anything else.
#include "brallo/discovery/datagrams.h"

#include <algorithm>
#include <array>

namespace brallo::discovery {

namespace {

// Both magic strings end in a space, so the 16-digit nonce starts right after them; the query
// magic is 14 bytes.
constexpr std::string_view queryMagic = "brallo-find 1 ";
constexpr std::string_view answerMagic = "brallo-relay 1 ";
constexpr char padding = '.';
constexpr std::size_t hexDigits = 16;

// The lowest nibble goes into the last place first, so the result is always sixteen zero-padded
// lower-case digits: 255 gives "00000000000000ff".
std::string hex64(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(hexDigits, '0');
    for (std::size_t i = hexDigits; i-- > 0; value >>= 4) out[i] = digits[value & 15];
    return out;
}

// Exactly sixteen lower-case hex digits.
std::optional<std::uint64_t> readHex64(std::string_view text) {
    // Sixteen digits hold at most 64 bits, so the shifts cannot overflow; upper-case digits are
    // refused, matching what hex64 writes.
    if (text.size() != hexDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Decimal digits without a leading zero (but "0"), at most `most`.
std::optional<std::uint32_t> readDecimal(std::string_view text, std::uint32_t most) {
    // Capping the text at ten digits keeps the sum below 2^64 until it is compared with most;
    // "007" is refused, while "0" and "7" are read.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > most) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool fitsText(std::string_view text, std::size_t most) {
    // A line end would split the value across answer lines, which readAnswer could not read back.
    return !text.empty() && text.size() <= most && text.find('\n') == text.npos;
}

// Answer lines must come in exactly this order; readAnswer's values are indexed by position in
// this array.
constexpr std::array<std::string_view, 8> answerKeys = {"id",  "address", "port",    "name",
                                                        "map", "players", "waiting", "running"};

}  // namespace

std::string encodeQuery(const Query& query) {
    std::string out(queryMagic);
    out += hex64(query.nonce);
    out += '\n';
    // Padding with dots up to querySize gives every query the same length; readQuery refuses any
    // other length.
    out.resize(querySize, padding);
    return out;
}

std::optional<Query> readQuery(std::string_view datagram) {
    // With the 14-byte magic, head is 14 + 16 + 1 = 31: byte 30 must be the newline, and every
    // byte from 31 on must be a dot.
    constexpr std::size_t head = queryMagic.size() + hexDigits + 1;
    if (datagram.size() != querySize || !datagram.starts_with(queryMagic) ||
        datagram[head - 1] != '\n')
        return std::nullopt;
    if (datagram.find_first_not_of(padding, head) != datagram.npos) return std::nullopt;
    auto nonce = readHex64(datagram.substr(queryMagic.size(), hexDigits));
    if (!nonce) return std::nullopt;
    return Query{*nonce};
}

std::string encodeAnswer(const Answer& answer) {
    // Address, port, name and map are checked before anything is written, and the
    // std::invalid_argument names the field.
    if (!isDottedQuad(answer.address))
        throw std::invalid_argument("answer: address \"" + answer.address + "\" is not IPv4");
    if (answer.port == 0) throw std::invalid_argument("answer: port 0");
    if (!fitsText(answer.name, maxNameBytes))
        throw std::invalid_argument("answer: the name must be 1 to 64 bytes on one line");
    if (!fitsText(answer.map, maxMapBytes))
        throw std::invalid_argument("answer: the map must be 1 to 64 bytes on one line");
    // A count above maxCount is sent as maxCount, which keeps it within what readAnswer accepts.
    auto count = [](std::uint32_t n) { return std::to_string(std::min(n, maxCount)); };
    std::string out(answerMagic);
    out += hex64(answer.nonce) + "\n";
    out += "id " + hex64(answer.relayId) + "\n";
    out += "address " + answer.address + "\n";
    out += "port " + std::to_string(answer.port) + "\n";
    out += "name " + answer.name + "\n";
    out += "map " + answer.map + "\n";
    out += "players " + count(answer.players) + "\n";
    out += "waiting " + count(answer.waiting) + "\n";
    out += "running " + count(answer.running) + "\n";
    return out;
}

Answer readAnswer(std::string_view datagram) {
    // The size limit is checked before any parsing, so an oversized datagram is refused without
    // being scanned.
    if (datagram.size() > maxAnswerSize)
        throw FormatError("longer than " + std::to_string(maxAnswerSize) + " bytes");
    if (!datagram.starts_with(answerMagic)) throw FormatError("not an answer of version 1");
    if (!datagram.ends_with('\n')) throw FormatError("the last line has no end");
    Answer answer;
    std::string_view rest = datagram.substr(answerMagic.size());
    auto nextLine = [&rest]() {
        std::size_t end = rest.find('\n');  // there is one: the datagram ends with it
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    auto nonce = readHex64(nextLine());
    if (!nonce) throw FormatError("the nonce is not 16 lower-case hex digits");
    answer.nonce = *nonce;
    std::array<std::string_view, answerKeys.size()> values;
    for (std::size_t i = 0; i < answerKeys.size(); ++i) {
        if (rest.empty()) throw FormatError("no \"" + std::string(answerKeys[i]) + "\" line");
        std::string_view line = nextLine();
        if (!line.starts_with(answerKeys[i]) || line.size() == answerKeys[i].size() ||
            line[answerKeys[i].size()] != ' ' || line.size() == answerKeys[i].size() + 1)
            throw FormatError("line " + std::to_string(i + 2) + ": expected \"" +
                              std::string(answerKeys[i]) + " VALUE\"");
        values[i] = line.substr(answerKeys[i].size() + 1);
    }
    // Extra lines after "running" make the whole answer invalid rather than being ignored.
    if (!rest.empty()) throw FormatError("more lines than an answer has");

    auto id = readHex64(values[0]);
    if (!id) throw FormatError("id: not 16 lower-case hex digits");
    answer.relayId = *id;
    if (!isDottedQuad(values[1])) throw FormatError("address: not a dotted IPv4 address");
    answer.address = std::string(values[1]);
    auto port = readDecimal(values[2], 65535);
    if (!port || *port == 0) throw FormatError("port: not a port from 1 to 65535");
    answer.port = static_cast<std::uint16_t>(*port);
    if (values[3].size() > maxNameBytes) throw FormatError("name: longer than 64 bytes");
    answer.name = std::string(values[3]);
    if (values[4].size() > maxMapBytes) throw FormatError("map: longer than 64 bytes");
    answer.map = std::string(values[4]);
    // The pointers follow answerKeys positions 5 to 7, so values[5 + i] lands in the matching
    // field.
    std::uint32_t* counts[] = {&answer.players, &answer.waiting, &answer.running};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = readDecimal(values[5 + i], maxCount);
        if (!value)
            throw FormatError(std::string(answerKeys[5 + i]) + ": not a count from 0 to 999999");
        *counts[i] = *value;
    }
    // An answer must report at least one player; waiting and running may be 0.
    if (answer.players == 0) throw FormatError("players: 0");
    return answer;
}

// Cuts the text to maxNameBytes, then turns every byte outside printable ASCII, a newline
// included, into "?"; a tab in a name becomes "?", and an empty text gives "relay".
std::string fitName(std::string_view text) {
    std::string out(text.substr(0, maxNameBytes));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return out.empty() ? "relay" : out;
}

bool isDottedQuad(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        std::size_t end = part < 3 ? text.find('.') : text.size();
        if (end == text.npos) return false;
        if (!readDecimal(text.substr(0, end), 255)) return false;
        text.remove_prefix(part < 3 ? end + 1 : end);
    }
    return text.empty();
}

}  // namespace brallo::discovery
