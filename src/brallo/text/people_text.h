// The rules for the texts people type: a player's name and a chat line, and the login name made
// into a name. Pure code over bytes; the fast protocol's codec, the relay and the record reader
// check with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brallo::text {

/// A name: 1 to 16 bytes of printable ASCII (0x20 to 0x7E), neither starting nor ending with a
/// space. ASCII only, so that every screen, font and terminal shows a name exactly and no two
/// names look alike while differing.
inline constexpr std::size_t maxNameBytes = 16;
/// A chat line: 1 to 120 bytes of UTF-8 without control characters.
inline constexpr std::size_t maxChatBytes = 120;

/// Why `name` is not a valid name, or nothing when it is.
std::optional<std::string> nameProblem(std::string_view name);
/// Why `text` is not a valid chat line, or nothing when it is: empty, longer than maxChatBytes,
/// not valid UTF-8 (overlong forms and surrogates included), or holding a control character
/// (C0, DEL, C1), a line or paragraph separator or a bidirectional override.
std::optional<std::string> chatProblem(std::string_view text);
/// A valid name made from `wanted` (a login name): the bytes that are not printable ASCII
/// dropped, spaces at either end trimmed, cut to maxNameBytes; "player" when nothing is left.
std::string sanitizeName(std::string_view wanted);

}  // namespace brallo::text
