#include "brallo/fast/connection.h"

#include <exception>

namespace brallo::fast {

std::optional<FastReply> negotiate(Connection& relay) {
    relay.send(greeting);
    std::optional<std::string_view> answer;
    try {
        answer = relay.receiveWithin(greetingTimeoutMs);
    } catch (const std::exception&) {
        // A relay of the game protocol may close the connection on a message it does not know.
        return std::nullopt;
    }
    if (!answer) return std::nullopt;
    return parseFastReply(*answer);
}

}  // namespace brallo::fast
