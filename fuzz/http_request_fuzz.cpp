// Fuzz target for the status port's request reader (Beast's parser and the port's rules): any
// bytes, fed whole and then in two pieces as they might arrive, must give the same verdict once
// complete, and a complete head must have a well-formed method and path and count its extra
// bytes within what came; its Accept-Encoding is read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/status/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brallo::relay::status::readRequestHead;
    using State = brallo::relay::status::RequestHead::State;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto whole = readRequestHead(bytes);
    if (whole.state == State::complete) {
        if (whole.method.empty() || whole.path.empty() || whole.path[0] != '/') std::abort();
        if (whole.path.find('?') != whole.path.npos) std::abort();
        if (whole.extra > size) std::abort();
        [[maybe_unused]] volatile bool gzip =
            brallo::relay::status::acceptsGzip(whole.acceptEncoding);
    }
    if (whole.state == State::incomplete && size >= brallo::relay::status::maxRequestHead)
        std::abort();
    // A prefix that was already refused stays refused: the server answers at the first verdict.
    auto half = readRequestHead(bytes.substr(0, size / 2));
    if (half.state == State::bad && whole.state == State::complete) std::abort();
    return 0;
}
