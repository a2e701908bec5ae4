// The shape of the relay's log lines: the UTC time (RFC 3339, milliseconds) and the message,
// as text or as one JSON object per line for log collectors. Called by the relay's main for
// every line it hands to the log's output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "relay/relay_options.h"

namespace brallo::relay {

/// "2026-01-31T12:34:56.789Z" for `when`.
std::string rfc3339(std::chrono::system_clock::time_point when);

/// One line without its line end: "TIME MESSAGE", or {"time":"TIME","message":"MESSAGE"} with
/// the message's bytes that are not UTF-8 replaced.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message,
                          LogFormat format);

}  // namespace brallo::relay
