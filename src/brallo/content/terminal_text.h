// Text from outside (the server, a record, a file name) made safe for a terminal or a log: every
// byte outside printable ASCII becomes \xNN, everything else stays as it is. Used by the content
// readers, the client's setup lines and the error messages that quote such text.
#pragma once

#include <string>
#include <string_view>

namespace brallo {

/// `text` with each byte below 0x20 or above 0x7E written as "\x" and two upper-case hex digits;
/// ordinary text comes back byte for byte.
std::string terminalText(std::string_view text);

}  // namespace brallo
