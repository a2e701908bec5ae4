// The seat tokens of fast matches (rejoin, protocol version 2): 128 random bits from the
// system's cryptographic source, each bound to one match and seat and good for one rejoin.
// Spent tokens are remembered for a while to say why one no longer works. Used by the relay core.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brallo::relay {

class SeatTokens {
  public:
    /// 16 random bytes for a token; the default reads getrandom(2). Throws when it cannot.
    using Source = std::function<void(unsigned char* bytes, std::size_t size)>;
    /// How many spent tokens are remembered with their reason.
    static constexpr std::size_t keptSpent = 4096;

    explicit SeatTokens(Source source = {});

    struct Seat {
        std::uint64_t match = 0;
        std::size_t seat = 0;
    };
    /// Why a token that once was good is no more.
    struct Spent {
        std::string why;
        std::uint64_t match = 0;
    };

    /// A fresh token for `seat` of `match`; the seat's previous token is spent as "used".
    std::string issue(std::uint64_t match, std::size_t seat);
    /// The seat of a good token; Spent with its reason for one spent lately; nothing for a
    /// token never handed out (or spent long ago).
    std::variant<std::monostate, Seat, Spent> find(std::string_view token) const;
    /// The seat's token (if any) is spent with `why`.
    void spend(std::uint64_t match, std::size_t seat, const std::string& why);
    /// Every token of `match`, good or spent lately, is spent with `why` (the match ended: that
    /// says more than how the seat was lost).
    void spendMatch(std::uint64_t match, const std::string& why);

    std::size_t goodCount() const { return good_.size(); }

  private:
    void retire(std::map<std::string, Seat, std::less<>>::iterator it, const std::string& why);

    Source source_;
    std::map<std::string, Seat, std::less<>> good_;
    /// (match, seat) to its good token.
    std::map<std::pair<std::uint64_t, std::size_t>, std::string> bySeat_;
    std::map<std::string, Spent, std::less<>> spent_;
    std::deque<std::string> spentOrder_;  ///< oldest first, at most keptSpent
};

}  // namespace brallo::relay
