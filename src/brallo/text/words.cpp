/*
 * Splits a line at every single space without merging runs, so "a  b" gives "a", "", "b".
 */
#include "brallo/text/words.h"

namespace brallo::text {

std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space - start));
        if (space == line.npos) break;
        start = space + 1;
    }
    return words;
}

}  // namespace brallo::text
