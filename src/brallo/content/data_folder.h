// Where the programs look for the data folder (maps/<name>.txt and the pictures) when they are
// not given one: beside the executable, as the build tree (bin/../data) and an installation
// (bin/../share/brallo) lay it out. Used by the relay, the bot and the viewer for their --data
// defaults.
#pragma once

#include <filesystem>
#include <optional>

namespace brallo {

/// The data folder of the build or installation the running program belongs to: the first of
/// `<exe dir>/../data` and `<exe dir>/../share/brallo` that holds a `maps` folder; empty when
/// neither does (or the executable's path cannot be read).
std::optional<std::filesystem::path> bundledDataFolder();

/// The same search from a given executable directory; the part of bundledDataFolder that tests
/// can drive.
std::optional<std::filesystem::path> bundledDataFolder(const std::filesystem::path& exeDir);

/// bundledDataFolder(), or the working directory when there is none.
std::filesystem::path defaultDataFolder();

}  // namespace brallo
