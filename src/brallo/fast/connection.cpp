#include "brallo/fast/connection.h"

#include <exception>

#include "brallo/fast/people.h"
#include "brallo/text/escape.h"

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

void introduce(Connection& relay, const FastReply& reply, std::string_view name) {
    if (reply.version < peopleVersion) return;
    if (auto problem = nameProblem(name))
        throw FastProtocolError("Cannot play as \"" + text::escapeBytes(name, 64) +
                                "\": " + *problem);
    relay.send(formatNameMessage(name));
}

}  // namespace brallo::fast
