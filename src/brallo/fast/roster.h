// What a fast client of version 2 knows of the people in its match: their names, the chat lines
// of the last while and the round trips they report. Fed the relay's `n`, `m` and `r` messages by
// the session driver; read by the window client (names, chat, scoreboard) and the bot.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brallo::fast {

struct ChatLine {
    int32_t player = 0;
    std::string text;
    int64_t atUs = 0;  ///< the caller's clock when it arrived
};

class Roster {
  public:
    /// Chat lines kept; older ones are forgotten.
    static constexpr std::size_t keptChat = 64;

    explicit Roster(int32_t players);

    /// One people message of the relay (`n`, `m` or `r`). Throws ProtocolError for a malformed
    /// one or a player the match does not have.
    void handle(std::string_view text, int64_t nowUs);

    int32_t players() const { return static_cast<int32_t>(names_.size()); }
    /// Player `p`'s name, nothing when it has none (or p is outside the match).
    const std::optional<std::string>& name(int32_t p) const;
    /// "name" or "player P" for a player without one.
    std::string label(int32_t p) const;
    std::optional<int64_t> roundTripMs(int32_t p) const;
    void setRoundTripMs(int32_t p, int64_t ms);
    /// The chat lines kept, oldest first.
    const std::deque<ChatLine>& chat() const { return chat_; }
    /// Chat lines received in all.
    int64_t chatReceived() const { return chatReceived_; }

  private:
    std::vector<std::optional<std::string>> names_;
    std::vector<std::optional<int64_t>> roundTrips_;
    std::deque<ChatLine> chat_;
    int64_t chatReceived_ = 0;
};

}  // namespace brallo::fast
