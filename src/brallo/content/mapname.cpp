// Blanks are allowed because a configuration may name a map in braces ("map {two words}"); the
// rest keeps the name inside the maps folder and readable on any terminal.
#include "brallo/content/mapname.h"

#include "brallo/text/escape.h"

namespace brallo {

namespace {

bool plainByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ' ';
}

}  // namespace

std::optional<std::string> mapNameProblem(std::string_view name) {
    if (name.empty()) return "it is empty";
    if (name.size() > maxMapNameBytes) {
        return "it is longer than " + std::to_string(maxMapNameBytes) + " bytes";
    }
    for (char c : name) {
        if (c == '/' || c == '\\') return "it holds a path separator";
        if (!plainByte(c)) {
            return "it holds a byte other than letters, digits, \"_\", \"-\", \".\" and blanks";
        }
    }
    if (name.front() == '.') return "it starts with \".\"";
    if (name.find("..") != std::string_view::npos) return "it holds \"..\"";
    return std::nullopt;
}

void checkMapName(std::string_view name) {
    if (auto problem = mapNameProblem(name)) {
        const std::string shown = text::terminalText(name.substr(0, maxMapNameBytes + 16));
        const bool cut = name.size() > maxMapNameBytes + 16;
        throw MapNameError("The map name \"" + shown + (cut ? "..." : "") +
                           "\" is not a plain file name: " + *problem);
    }
}

}  // namespace brallo
