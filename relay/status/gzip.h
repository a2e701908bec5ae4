// gzip (RFC 1952) through zlib, for the data folder's files the status port serves: compressed
// once, when a file is first read, and kept. Called by the status server's file cache.
#pragma once

#include <string>
#include <string_view>

namespace brallo::relay::status {

/// `bytes` as one gzip member at zlib's level 9. Throws std::runtime_error if zlib fails.
std::string gzip(std::string_view bytes);

}  // namespace brallo::relay::status
