// Fuzz target for the discovery datagrams: the relay's query reader and the finder's answer
// reader. Both formats have one spelling, so whatever a reader takes must encode back to the
// very bytes it read, and nothing it takes may be larger than a query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brallo/discovery/datagrams.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brallo::discovery;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto query = readQuery(bytes)) require(encodeQuery(*query) == bytes);
    try {
        Answer answer = readAnswer(bytes);
        require(bytes.size() <= maxAnswerSize && maxAnswerSize <= querySize);
        require(encodeAnswer(answer) == bytes);
    } catch (const FormatError&) {
    }
    return 0;
}
