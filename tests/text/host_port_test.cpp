// The one host[:port] reader: defaults, the lowest port a caller allows, and refusals that name
// the port. The client's trimming of its console answer is tested with the client.
#include "brallo/text/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace brallo::text {
namespace {

struct AddressCase {
    const char* text;
    std::uint16_t lowest;
    const char* host;
    std::uint16_t port;
};

class ReadsHostPort : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReadsHostPort, SplitsAtTheFirstColon) {
    HostPort address = parseHostPort(GetParam().text, 11112, GetParam().lowest);
    EXPECT_EQ(address.host, GetParam().host);
    EXPECT_EQ(address.port, GetParam().port);
}

// With lowest 0, port 0 is accepted (the fourth row); with lowest 1, the edges 1 and 65535 both
// still pass.
INSTANTIATE_TEST_SUITE_P(Texts, ReadsHostPort,
                         ::testing::Values(AddressCase{"", 0, "127.0.0.1", 11112},
                                           AddressCase{"example.org", 0, "example.org", 11112},
                                           AddressCase{":9", 0, "127.0.0.1", 9},
                                           AddressCase{"10.0.0.7:0", 0, "10.0.0.7", 0},
                                           AddressCase{"h:1", 1, "h", 1},
                                           AddressCase{"h:65535", 1, "h", 65535}));

TEST(RefusesHostPort, PortsOutsideDigitsOrRangeNameThePortAndTheText) {
    struct Bad {
        const char* text;
        std::uint16_t lowest;
        const char* message;
    };
    // Each refusal quotes the port part exactly as written after the first colon, so "a:1:2"
    // reports "1:2", and a leading "+" or space is refused rather than trimmed; the range in the
    // message starts at the caller's lowest.
    for (const Bad& bad :
         {Bad{"h:", 0, "bad port \"\" in \"h:\": expected 0 to 65535"},
          Bad{"h:65536", 0, "bad port \"65536\" in \"h:65536\": expected 0 to 65535"},
          Bad{"h:0", 1, "bad port \"0\" in \"h:0\": expected 1 to 65535"},
          Bad{"h:+5", 0, "bad port \"+5\" in \"h:+5\": expected 0 to 65535"},
          Bad{"a:1:2", 0, "bad port \"1:2\" in \"a:1:2\": expected 0 to 65535"},
          Bad{"h: 5", 0, "bad port \" 5\" in \"h: 5\": expected 0 to 65535"}}) {
        try {
            parseHostPort(bad.text, 11112, bad.lowest);
            // ADD_FAILURE is not fatal, so the loop goes on to try every remaining bad text after
            // one is accepted.
            ADD_FAILURE() << bad.text << " was accepted";
        } catch (const HostPortError& e) {
            // The whole message is compared, so any change to the parser's wording must be made
            // here too.
            EXPECT_EQ(std::string(e.what()), bad.message);
        }
    }
}

}  // namespace
}  // namespace brallo::text
