// SHA-1 and base64, only for the WebSocket handshake's accept key (RFC 6455 fixes both; SHA-1
// is not used for anything secret here). Called by handshake.cpp and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brallo::websocket {

std::array<std::uint8_t, 20> sha1(std::string_view bytes);
std::string base64(const std::uint8_t* bytes, std::size_t size);

}  // namespace brallo::websocket
