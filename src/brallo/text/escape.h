// Bytes from outside made fit for one line of a message or a log: printable ASCII stays, every
// other byte (and the quote and backslash that would end or confuse a quoted text) becomes
// \xNN. Used wherever a refused input is named: the game's commands, the client's number
// readers, the relay's log.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace brallo::text {

/// `bytes` with every byte outside 0x20..0x7E, and '"' and '\', as \xNN (upper-case hex). Only
/// the first `most` bytes are shown; a longer input ends in "...".
std::string escapeBytes(std::string_view bytes,
                        std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace brallo::text
