/*
 * Builds each log line: a UTC timestamp with milliseconds, then the message, either as plain text
 * or as one compact JSON object.
 */
#include "log_format.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace brallo::relay {

std::string rfc3339(std::chrono::system_clock::time_point when) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Milliseconds go after the seconds strftime wrote: 1234 ms since the epoch gives second 1 and
    // the suffix ".234Z".
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message,
                          LogFormat format) {
    if (format == LogFormat::text) return rfc3339(when) + " " + std::string(message);
    nlohmann::json line = {{"time", rfc3339(when)}, {"message", message}};
    // The replace handler substitutes bytes that are not UTF-8 instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brallo::relay
