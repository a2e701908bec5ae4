// The map name of a configuration becomes part of file names ("maps/<name>.txt" and the
// pictures), so it must be a plain file name: never a path, a NUL or a control character.
// Checked by the configuration reader and again by every program before it opens a map.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brallo {

/// Longest map name, in bytes.
inline constexpr std::size_t maxMapNameBytes = 64;

/// A map name that is not a plain file name; the message quotes it with terminalText.
struct MapNameError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Nothing when `name` is a plain map name: 1 to maxMapNameBytes bytes of ASCII letters, digits,
/// "_", "-", "." and blanks, not starting with "." and without "..". Otherwise what is wrong.
std::optional<std::string> mapNameProblem(std::string_view name);

/// Throws MapNameError naming the name and the problem when mapNameProblem finds one.
void checkMapName(std::string_view name);

}  // namespace brallo
