// Lines of the text protocols split at single spaces, exactly: two spaces in a row give an empty
// word, so a strict reader refuses them by its own checks. Used by the record reader and the
// spectator's match list reader.
#pragma once

#include <string_view>
#include <vector>

namespace brallo::text {

/// The words of `line` between single spaces; "" gives one empty word.
std::vector<std::string_view> splitSpaces(std::string_view line);

}  // namespace brallo::text
