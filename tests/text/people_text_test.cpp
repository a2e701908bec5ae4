// The rules for names and chat lines: tables of what passes and why the rest is refused, and the
// login name made into a valid name.
#include "brallo/text/people_text.h"

#include <gtest/gtest.h>

namespace brallo::text {
namespace {

TEST(Names, PrintableAsciiOfOneToSixteenBytesWithoutSpacesAtTheEnds) {
    for (std::string_view good : {"a", "ann", "Big Bob", "x_y-z.1!~", "sixteen chars ok", "-"})
        EXPECT_EQ(nameProblem(good), std::nullopt) << good;
    struct Bad {
        std::string name;
        const char* problem;
    };
    const Bad bad[] = {
        {"", "at least one character"},
        {"seventeen chars!!", "at most 16"},
        {std::string(10000, 'a'), "at most 16"},
        {"a\tb", "printable ASCII"},
        {"a\nb", "printable ASCII"},
        {std::string("a\0b", 3), "printable ASCII"},
        {"a\x7f", "printable ASCII"},
        {"\x1b[2J", "printable ASCII"},
        {"caf\xC3\xA9", "printable ASCII"},
        {"\xFF", "printable ASCII"},
        {" ann", "neither starts nor ends with a space"},
        {"ann ", "neither starts nor ends with a space"},
        {" ", "neither starts nor ends with a space"},
    };
    for (const Bad& b : bad) {
        auto problem = nameProblem(b.name);
        ASSERT_TRUE(problem) << b.name;
        EXPECT_NE(problem->find(b.problem), std::string::npos) << *problem;
    }
}

TEST(ChatLines, Utf8OfUpToAHundredAndTwentyBytesWithoutControls) {
    const std::string good[] = {
        "gg",
        "good game, one more?",
        "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x91\x8D",  // two, three and four bytes
        std::string(120, 'x'),
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xC2\xA0",          // U+00A0, just past the C1 controls
    };
    for (const std::string& line : good) EXPECT_EQ(chatProblem(line), std::nullopt) << line;
    struct Bad {
        std::string line;
        const char* problem;
    };
    const Bad bad[] = {
        {"", "empty"},
        {std::string(121, 'x'), "at most 120"},
        {std::string(10000, 'x'), "at most 120"},
        {"a\nb", "control"},
        {"a\rb", "control"},
        {std::string("a\0b", 3), "control"},
        {"\x1b[31mred", "control"},
        {"a\x7f", "control"},
        {"\xC2\x85", "control"},  // U+0085, a C1 control
        {"\xC2\x9B"
         "31m",
         "control"},                        // U+009B, the C1 escape
        {"\xE2\x80\xA8", "control"},        // U+2028 line separator
        {"\xE2\x80\xAE", "control"},        // U+202E right-to-left override
        {"\xE2\x81\xA6", "control"},        // U+2066 isolate
        {"caf\xE9", "UTF-8"},               // Latin-1
        {"\x80", "UTF-8"},                  // a lone continuation
        {"\xC0\xAF", "UTF-8"},              // overlong "/"
        {"\xE0\x80\xAF", "UTF-8"},          // overlong, three bytes
        {"\xED\xA0\x80", "UTF-8"},          // a surrogate
        {"\xF4\x90\x80\x80", "UTF-8"},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", "UTF-8"},  // five bytes
        {"ab\xE2\x9C", "UTF-8"},            // cut short
        {"\xE2\x9C"
         "a",
         "UTF-8"},  // a continuation missing
    };
    for (const Bad& b : bad) {
        auto problem = chatProblem(b.line);
        ASSERT_TRUE(problem) << b.line;
        EXPECT_NE(problem->find(b.problem), std::string::npos) << *problem;
    }
}

TEST(Names, TheLoginNameIsMadeValid) {
    struct Case {
        std::string wanted;
        std::string name;
    };
    const Case cases[] = {
        {"ann", "ann"},
        {"", "player"},
        {"\x1b\x01\xC3\xA9", "player"},
        {"  ", "player"},
        {"j\xC3\xB6rg", "jrg"},
        {"a very long login name", "a very long logi"},
        {"fifteen chars  x", "fifteen chars  x"},
        {"sixteen chars   yz", "sixteen chars"},  // cut, then the space at its end trimmed
        {" padded ", "padded"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizeName(c.wanted), c.name) << c.wanted;
        EXPECT_EQ(nameProblem(sanitizeName(c.wanted)), std::nullopt) << c.wanted;
    }
}

}  // namespace
}  // namespace brallo::text
