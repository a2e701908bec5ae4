// The connection a fast client plays over, and the negotiation at its start: framed messages
// with reads that wait no longer than asked. Implemented by the window client over SDL_net and
// by the bot over a POSIX socket; the tests script one in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "brallo/fast/messages.h"
#include "brallo/session/protocol.h"

namespace brallo::fast {

class Connection : public MessageChannel {
  public:
    /// The next whole message if it arrives within `timeoutMs` (0: only one already here), else
    /// nothing; valid until the next read. Throws when the stream ends or fails.
    virtual std::optional<std::string_view> receiveWithin(int64_t timeoutMs) = 0;
};

/// Sends the greeting and waits up to greetingTimeoutMs for the answer: the relay's fast reply,
/// or nothing when the relay answers anything else, closes the connection or stays silent (the
/// caller then connects again and plays by the game's rules). Throws what sending throws.
std::optional<FastReply> negotiate(Connection& relay);

/// After a reply of version 2 or later: sends the own name (checked first: FastProtocolError
/// for a name the relay would refuse). Sends nothing to a relay of version 1.
void introduce(Connection& relay, const FastReply& reply, std::string_view name);

}  // namespace brallo::fast
