// Fuzz target for what a browser spectator sends the relay: the upgrade request's head (read and
// answered as the status port does) and the WebSocket frames after it. The bytes are split at
// their first byte's offset, as they might arrive in two reads; the frame reader must keep its
// limits (no message over its maximum passes, nothing after a close or a fault counts) and give
// the same payload however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/status/request.h"
#include "relay/status/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace status = brallo::relay::status;
    using State = status::websocket::FrameReader::State;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto head = status::readRequestHead(bytes);
    if (head.state == status::RequestHead::State::complete) {
        const auto shake = status::websocket::answer(head);
        if (shake.response.empty()) std::abort();
        if (shake.ok && shake.response.rfind("HTTP/1.1 101 ", 0) != 0) std::abort();
    }

    status::websocket::FrameReader whole;
    std::string wholeData;
    const State wholeState = whole.feed(bytes, wholeData);

    status::websocket::FrameReader split;
    std::string splitData;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    State splitState = split.feed(bytes.substr(0, cut), splitData);
    splitState = split.feed(bytes.substr(cut), splitData);
    if (splitState != wholeState || splitData != wholeData) std::abort();
    // At most one message of the maximum may be in the output per 6 bytes of framing at least.
    if (wholeData.size() > size) std::abort();
    if (whole.feed("\x81\x80xxxx", wholeData) != wholeState && wholeState != State::open)
        std::abort();
    return 0;
}
