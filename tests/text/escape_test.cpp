// The escaping of outside bytes for messages: what stays, what becomes \xNN, and the cut.
#include "brallo/text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace brallo::text {
namespace {

// In each case, escapeBytes(bytes, most) must give `shown`; `most` is the number of input bytes
// kept before the cut.
struct EscapeCase {
    const char* name;
    std::string bytes;
    std::size_t most;
    std::string shown;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

// Each case runs as its own test, named by its name field.
TEST_P(Escape, ShowsPrintableAsciiAndHexForTheRest) {
    EXPECT_EQ(escapeBytes(GetParam().bytes, GetParam().most), GetParam().shown);
}

// npos as the limit is larger than any input, so a case using it is never cut.
constexpr std::size_t all = std::string::npos;

// The last case turns two input bytes into eight output characters, yet only the third byte is
// cut, so `most` counts input bytes; "..." appears only when bytes remain, as "abcd" with 4 shows.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Escape,
    ::testing::Values(EscapeCase{"Empty", "", all, ""},
                      EscapeCase{"PrintableStays", "GoOn _r_ ~!", all, "GoOn _r_ ~!"},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c", all, "a\\x22b\\x5Cc"},
                      EscapeCase{"ControlAndDelete", std::string("\0\n\x1F\x7F", 4), all,
                                 "\\x00\\x0A\\x1F\\x7F"},
                      EscapeCase{"HighBytesUpperCase", "\xC3\xA9\xFF", all, "\\xC3\\xA9\\xFF"},
                      EscapeCase{"CutAfterMost", "abcdef", 4, "abcd..."},
                      EscapeCase{"ExactlyMostIsWhole", "abcd", 4, "abcd"},
                      EscapeCase{"CutCountsBytesNotEscapes", "\x01\x02\x03", 2, "\\x01\\x02..."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo::text
