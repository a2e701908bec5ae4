// WebSocket frames (RFC 6455) on a client's side: the masked frame a client sends, and the
// strict reader of the frames a server sends, which passes data on as it arrives. Used by the
// bot's load mode; fuzzed by fuzz/websocket_client_fuzz.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brallo::websocket {

/// One whole message (FIN set) of `opcode` (1 text, 2 binary), masked with `mask`.
std::string clientFrame(int opcode, std::string_view payload, const std::array<std::uint8_t, 4>& mask);

/// Reads the frames a server sends: unmasked, no reserved bits, lengths in their shortest form;
/// text, binary and continuation frames, whose payload goes on as it arrives (no frame is held
/// whole, so data frames have no size limit); control frames of at most 125 bytes and never
/// fragmented. Pings and pongs are skipped (a client that must answer pings needs more).
class ServerFrameReader {
  public:
    enum class State { open, closing, bad };

    /// Takes the next bytes; the payload of data frames goes to the end of `data`. `closing`
    /// once a close frame's header came (nothing after it counts), `bad` at the first fault.
    State feed(std::string_view bytes, std::string& data);
    State state() const { return state_; }
    /// Data frames whose payload came whole.
    std::uint64_t dataFrames() const { return dataFrames_; }
    /// Why the frames are refused: printable ASCII.
    const std::string& problem() const { return problem_; }

  private:
    State fail(std::string why);
    /// Reads one whole header from header_; false when it is refused.
    bool startFrame(std::size_t length, std::uint64_t payload);

    State state_ = State::open;
    std::string header_;          ///< an incomplete header: at most 10 bytes
    std::uint64_t remaining_ = 0;  ///< payload bytes of the current frame still to come
    bool inFrame_ = false;         ///< a header was read; remaining_ counts its payload
    bool dataFrame_ = false;       ///< the current frame's payload is data (else skipped)
    bool inMessage_ = false;       ///< a fragmented message waits for its continuation
    std::uint64_t dataFrames_ = 0;
    std::string problem_;
};

}  // namespace brallo::websocket
