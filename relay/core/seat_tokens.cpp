/*
 * Issues and tracks rejoin tokens. Each token is 32 lowercase hex characters made from 16 source
 * bytes, kept in good_ under its match and seat, with bySeat_ as the reverse index. Issuing spends
 * the seat's previous token, so a seat has at most one good token. Spending moves a token into
 * spent_ with its reason and appends it to spentOrder_, which forgets the oldest once more than
 * keptSpent are remembered. find checks good_ first, then spent_, and otherwise answers nothing.
 */
#include "relay/core/seat_tokens.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brallo::relay {
namespace {

// getrandom may return fewer bytes than asked, so the loop keeps reading until size is reached; an
// interrupted call is retried, and any other failure throws with the system's message.
void systemRandom(unsigned char* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace

// An empty Source falls back to getrandom; a caller may pass its own source instead.
SeatTokens::SeatTokens(Source source)
    : source_(source ? std::move(source) : Source(systemRandom)) {}

std::string SeatTokens::issue(std::uint64_t match, std::size_t seat) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    do {
        unsigned char bytes[16];
        source_(bytes, sizeof bytes);
        token.clear();
        // Each byte becomes two hex digits, high nibble first: 0xA3 gives "a3".
        for (unsigned char b : bytes) {
            token.push_back(hex[b >> 4]);
            token.push_back(hex[b & 0xF]);
        }
    } while (good_.count(token) || spent_.count(token));  // never, but a token must be unique
    // The seat's previous token is spent before the new one is stored, so the assignment to
    // bySeat_ below replaces an erased entry and never orphans a good token.
    spend(match, seat, "it was used already");
    good_.emplace(token, Seat{match, seat});
    bySeat_[{match, seat}] = token;
    return token;
}

std::variant<std::monostate, SeatTokens::Seat, SeatTokens::Spent> SeatTokens::find(
    std::string_view token) const {
    if (auto it = good_.find(token); it != good_.end()) return it->second;
    if (auto it = spent_.find(token); it != spent_.end()) return it->second;
    return std::monostate{};
}

// The seat and token are read through `it` before good_.erase invalidates it. With keptSpent 4096,
// retiring a 4097th token forgets the oldest, for which find then returns nothing.
void SeatTokens::retire(std::map<std::string, Seat, std::less<>>::iterator it,
                        const std::string& why) {
    bySeat_.erase({it->second.match, it->second.seat});
    spent_[it->first] = Spent{why, it->second.match};
    spentOrder_.push_back(it->first);
    good_.erase(it);
    while (spentOrder_.size() > keptSpent) {
        spent_.erase(spentOrder_.front());
        spentOrder_.pop_front();
    }
}

// A seat without a good token is left alone, so spending it twice does nothing the second time.
void SeatTokens::spend(std::uint64_t match, std::size_t seat, const std::string& why) {
    auto bySeat = bySeat_.find({match, seat});
    if (bySeat == bySeat_.end()) return;
    retire(good_.find(bySeat->second), why);
}

void SeatTokens::spendMatch(std::uint64_t match, const std::string& why) {
    // bySeat_ is ordered by (match, seat), so lower_bound at seat 0 lands on the match's first
    // seat and the loop stops at the next match; next is taken before retire erases the current
    // entry.
    auto it = bySeat_.lower_bound({match, 0});
    while (it != bySeat_.end() && it->first.first == match) {
        auto next = std::next(it);
        retire(good_.find(it->second), why);
        it = next;
    }
    // Every remembered spent token of the match takes the new reason, including those spent
    // earlier for another reason; this scans all of spent_.
    for (auto& [token, spent] : spent_)
        if (spent.match == match) spent.why = why;
}

}  // namespace brallo::relay
