/*
 * Looks for a data folder next to the executable, trying the build layout before the installed one
 * and accepting a candidate only if it holds a maps folder; the executable's path comes from
 * /proc/self/exe, and "." is the fallback.
 */
#include "data_folder.h"

#include <system_error>

namespace brallo {

std::optional<std::filesystem::path> bundledDataFolder(const std::filesystem::path& exeDir) {
    for (const char* relative : {"../data", "../share/brallo"}) {
        // The error code only silences failures: an unreadable candidate counts as absent and the
        // next one is tried.
        std::error_code ec;
        const std::filesystem::path candidate = (exeDir / relative).lexically_normal();
        if (std::filesystem::is_directory(candidate / "maps", ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> bundledDataFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return bundledDataFolder(exe.parent_path());
}

std::filesystem::path defaultDataFolder() {
    return bundledDataFolder().value_or(std::filesystem::path("."));
}

}  // namespace brallo
