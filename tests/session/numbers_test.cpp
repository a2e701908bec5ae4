// The strict number texts of the console and the server.
#include "brallo/session/numbers.h"

#include <gtest/gtest.h>

namespace brallo {
namespace {

// Ports and seeds take decimal digits only. Leading zeros pass, while a sign, a space, a newline,
// a letter or a hex prefix throws. The ranges end at 65535 and 4294967295, and one past either
// throws, as does a twenty-digit seed.
TEST(NumbersTest, PortsAndSeedsAreDigitsOnly) {
    EXPECT_EQ(parsePort("0"), 0);
    EXPECT_EQ(parsePort("65535"), 65535);
    EXPECT_EQ(parsePort("011112"), 11112);
    EXPECT_EQ(parseSeed("0042"), 42u);
    EXPECT_EQ(parseSeed("4294967295"), 4294967295u);
    for (const char* bad : {"", "65536", "+1", "-1", " 1", "1 ", "1x", "0x10"}) {
        EXPECT_THROW(parsePort(bad), ConversionError) << bad;
    }
    for (const char* bad : {"", "4294967296", "+1", "-1", "1\n", "99999999999999999999"}) {
        EXPECT_THROW(parseSeed(bad), ConversionError) << bad;
    }
}

// parseInt32 allows one leading + or - and the whole int32 range. A bare sign, two signs, a word,
// a trailing space or a control byte throws. The second argument names the value in the error.
TEST(NumbersTest, CountsAndPlayerNumbersTakeAnOptionalSign) {
    EXPECT_EQ(parseInt32("+2", "n"), 2);
    EXPECT_EQ(parseInt32("02", "n"), 2);
    EXPECT_EQ(parseInt32("-2147483648", "n"), INT32_MIN);
    EXPECT_EQ(parseInt32("2147483647", "n"), INT32_MAX);
    for (const char* bad :
         {"", "+", "-", "2147483648", "-2147483649", "+-1", "GoOn", "goon", "1 ", "\x01"}) {
        EXPECT_THROW(parseInt32(bad, "n"), ConversionError) << bad;
    }
}

// The message quotes the input with its control byte written as \x01, so the error stays a
// printable single line.
TEST(NumbersTest, TheErrorSaysWhatArrived) {
    try {
        parseInt32("Go\x01n", "server message");
        // Reached only if parseInt32 returned instead of throwing.
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot convert server message \"Go\\x01n\": expected a signed 32-bit "
                     "decimal number");
    }
}

}  // namespace
}  // namespace brallo
