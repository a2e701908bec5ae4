// Messages as the relay reads them off the wire: each one framed, all in one string. Header only,
// so the relay's benchmark includes it too. Used by the relay's core tests and its benchmark.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "brallo/frame/frame.h"

namespace brallo::support {

/// The framed `messages`, one after another.
inline std::string framed(std::initializer_list<std::string_view> messages) {
    std::string bytes;
    for (auto m : messages) frame::appendFrame(bytes, m);
    return bytes;
}

}  // namespace brallo::support
