// Fuzz target for the relay's spectator side. The first byte splits the input: the request
// reader gets the rest in pieces, and must reach the verdict an independent reading of the
// whole gives; then the same bytes drive the spectator desk from memory (connections, their
// bytes, drains, ticks of a match, time, drops, the match's end) and every spectator must get
// only a list, a refusal, or a prefix of the match's record text, and nothing after its close.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relay/core/spectators.h"

namespace {

using brallo::relay::ClientId;
using brallo::relay::Clock;
using brallo::relay::SpectatorRequest;

// Aborting turns a broken property into a crash that the fuzzer keeps as a finding.
void require(bool holds) {
    if (!holds) std::abort();
}

// What the whole input must give, read without the reader's code.
SpectatorRequest::State expected(std::string_view bytes, std::uint64_t& match) {
    // A request is one line ended by a newline. Without one it is still incomplete until maxLine
    // bytes have come, and then it is bad.
    std::size_t end = bytes.find('\n');
    if (end == bytes.npos)
        return bytes.size() >= SpectatorRequest::maxLine ? SpectatorRequest::State::bad
                                                         : SpectatorRequest::State::more;
    // end + 1 counts the newline. Any byte after it makes the request bad, so "watch 7\nx" is
    // refused.
    if (end + 1 > SpectatorRequest::maxLine || end + 1 < bytes.size())
        return SpectatorRequest::State::bad;
    std::string_view line = bytes.substr(0, end);
    if (line.substr(0, 6) != "watch ") return SpectatorRequest::State::bad;
    std::string_view digits = line.substr(6);
    // Twenty digits is the length of the largest 64-bit value. A leading zero is refused, so
    // "watch 07" is bad while "watch 0" passes.
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0'))
        return SpectatorRequest::State::bad;
    for (char c : digits)
        if (c < '0' || c > '9') return SpectatorRequest::State::bad;
    // A twenty-digit number can still exceed 64 bits; from_chars reports that as an error, which
    // becomes bad.
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), match);
    return ec == std::errc{} ? SpectatorRequest::State::watch : SpectatorRequest::State::bad;
}

void checkReader(std::string_view bytes, std::uint8_t cut) {
    std::uint64_t match = 0;
    SpectatorRequest::State want = expected(bytes, match);
    SpectatorRequest reader;
    // The step runs from 1 to 7 bytes. For example, cut 10 gives 1 + 3, so four-byte pieces.
    std::size_t step = 1 + cut % 7;
    for (std::size_t at = 0; at < bytes.size(); at += step) reader.feed(bytes.substr(at, step));
    require(reader.state() == want);
    if (want == SpectatorRequest::State::watch) require(reader.match() == match);
    // The problem text may only hold printable ASCII, so it can go into a refusal line or a log.
    for (char c : reader.problem()) require(c >= 0x20 && c < 0x7F);
}

// The spilled history is kept in a string. A write must append exactly at its end, and a read must
// lie inside it. An empty string means success.
class MemorySpill final : public brallo::relay::SpillStore {
  public:
    std::string write(std::uint64_t offset, std::string_view bytes) override {
        if (offset != text_.size()) return "out of order";
        text_.append(bytes);
        return {};
    }
    std::string read(std::uint64_t offset, std::size_t count, char* into) const override {
        if (offset + count > text_.size()) return "past the end";
        std::copy_n(text_.data() + offset, count, into);
        return {};
    }

  private:
    std::string text_;
};

// The script's first byte sets the delay in ticks (0 to 3). Each later byte picks one of eight
// actions, and some actions take further bytes as their arguments.
void driveDesk(std::string_view script) {
    brallo::relay::SpectatorSettings settings;
    settings.limit = 6;
    settings.chunk = 37;
    settings.history = {64, 16};
    settings.spill = [] { return std::make_unique<MemorySpill>(); };
    settings.delayTicks = script.empty() ? 0 : script[0] % 4;
    std::vector<brallo::relay::Outgoing> out;
    brallo::relay::Spectators desk(settings, [](const std::string&) {}, out);
    auto feed = std::make_shared<brallo::relay::MatchFeed>(2, 5, "map m\n", settings.delayTicks,
                                                           settings.history, settings.spill);
    desk.started(1, feed);
    std::string everything;  // the record text as far as written
    feed->history().read(0, 1 << 20, everything);
    Clock::time_point now{};
    std::map<ClientId, std::string> got;
    std::map<ClientId, bool> open;
    ClientId next = 1;
    bool ended = false;

    std::size_t at = 1;
    // Once the script is used up, arguments read as 0, so an action at the very end still runs.
    auto byte = [&] { return at < script.size() ? static_cast<std::uint8_t>(script[at++]) : 0; };
    // Before any connection this gives client 0, which the desk never saw. Otherwise it gives an
    // id that may already be closed, e.g. next 4 and b 5 give 1 + 5 % 3 = 3.
    auto pick = [&](std::uint8_t b) { return next == 1 ? ClientId(0) : 1 + b % (next - 1); };
    while (at < script.size()) {
        switch (byte() % 8) {
            case 0:
                desk.connect(next, "matches 1\n", "fuzz", now);
                open[next++] = true;
                break;
            case 1: {
                ClientId id = pick(byte());
                std::size_t n = byte() % 12;
                // The bytes sent are taken from the script itself and then skipped. The min keeps
                // substr in range when the argument bytes ran out.
                std::string_view piece = script.substr(std::min(at, script.size()), n);
                at += piece.size();
                desk.receive(id, piece, now);
                break;
            }
            case 2:
            case 3:
                desk.drained(pick(byte()), now);
                break;
            case 4:
                // Once the match has ended, no more ticks are recorded and no second end is sent.
                if (!ended) {
                    feed->record().tick({std::string("j_s"), std::nullopt});
                    if (feed->ticks() % 3 == 2) feed->record().digest(0x0123456789abcdefu);
                    feed->tickDone();
                    desk.advanced(1);
                }
                break;
            case 5:
                // Time moves forward by 0 to 25.5 seconds, so timeouts can fire.
                now += std::chrono::milliseconds(byte() * 100);
                desk.advance(now);
                break;
            case 6:
                desk.drop(pick(byte()), "disconnected");
                break;
            case 7:
                if (!ended) {
                    feed->record().end();
                    feed->ended();
                    desk.ended(1);
                    ended = true;
                }
                break;
        }
        everything.clear();
        feed->history().read(0, 1 << 20, everything);
        // Each output must go to a client that is still open. After an output that closes a
        // client, any later byte to that client fails here.
        for (auto& o : out) {
            require(open[o.client]);
            require(o.spectator);
            got[o.client] += o.bytes;
            if (o.close) open[o.client] = false;
        }
        out.clear();
        std::size_t live = 0;
        for (auto& [id, isOpen] : open) live += isOpen;
        // The desk's count must equal the clients whose close has not yet been seen in the output.
        require(desk.count() == live);
    }
    // A spectator's bytes: the version line, then the list or a refusal, then a refusal or a
    // prefix of the record text.
    for (auto& [id, text] : got) {
        std::string_view rest(text);
        constexpr std::string_view version = "brallo-spectate 1\n";
        require(rest.substr(0, version.size()) == version);
        rest.remove_prefix(version.size());
        // A refusal at this point ends the check for this spectator.
        if (rest.substr(0, 8) == "refused ") continue;
        constexpr std::string_view list = "matches 1\n";
        require(rest.substr(0, list.size()) == list);
        rest.remove_prefix(list.size());
        if (rest.substr(0, 8) == "refused ") continue;
        // What follows the list must be a prefix of the record text as written so far, whatever
        // the delay held back.
        require(everything.substr(0, rest.size()) == rest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Capping the input at 4096 bytes keeps each run short.
    std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));
    if (bytes.empty()) return 0;
    // The reader gets everything after the first byte, which sets its piece size. The desk then
    // gets the whole input, where that same byte sets the delay.
    checkReader(bytes.substr(1), static_cast<std::uint8_t>(bytes[0]));
    driveDesk(bytes);
    return 0;
}
