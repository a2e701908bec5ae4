// Bytes from outside made fit for one line of a message, a log or a terminal: printable ASCII
// stays, every other byte (in escapeBytes also the quote and backslash that would end or confuse
// a quoted text) becomes \xNN. Used wherever a refused input is named (the game's commands, the
// client's number readers, the relay's log) and by the content and record readers.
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

/// `text` with each byte below 0x20 or above 0x7E written as \xNN (upper-case hex), quote and
/// backslash kept; ordinary text comes back byte for byte. For text shown unquoted: a map name,
/// a file name, a server's line.
std::string terminalText(std::string_view text);

}  // namespace brallo::text
