// Fuzz target for what a WebSocket server sends a client: the answer to the upgrade request and
// the frames after it. The bytes are split at their first byte's offset, as they might arrive in
// two reads; both readers must come to the same state and the same data however the bytes are
// split, and the frames' data can never be more than the bytes that carried it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brallo/websocket/client_frames.h"
#include "brallo/websocket/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ws = brallo::websocket;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);

    // The key of RFC 6455's example, so that an answer the corpus learns can be accepted.
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    ws::AnswerReader whole(key), split(key);
    const auto wholeState = whole.feed(bytes);
    split.feed(bytes.substr(0, cut));
    if (split.feed(bytes.substr(cut)) != wholeState) std::abort();
    if (wholeState == ws::AnswerReader::State::accepted && whole.takeRest() != split.takeRest())
        std::abort();
    if (wholeState == ws::AnswerReader::State::refused && whole.problem().empty()) std::abort();

    ws::ServerFrameReader frames, splitFrames;
    std::string wholeData, splitData;
    const auto state = frames.feed(bytes, wholeData);
    splitFrames.feed(bytes.substr(0, cut), splitData);
    if (splitFrames.feed(bytes.substr(cut), splitData) != state || splitData != wholeData ||
        splitFrames.dataFrames() != frames.dataFrames())
        std::abort();
    if (wholeData.size() > size) std::abort();
    // Nothing counts after a close or a fault.
    if (state != ws::ServerFrameReader::State::open &&
        (frames.feed("\x82\x01x", wholeData) != state || wholeData.size() != splitData.size()))
        std::abort();
    return 0;
}
