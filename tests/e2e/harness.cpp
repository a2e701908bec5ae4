// The end-to-end tests' shared helpers; every wait is bounded.
#include "harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brallo::e2e {

ScratchDir::ScratchDir() {
    // mkdtemp creates the directory and replaces XXXXXX in place, so `pattern` then holds the real
    // path. A failure throws instead of leaving path_ empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "brallo-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    // A missing file yields an empty string, since nothing can be read from a stream that did not
    // open.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // trunc replaces any earlier content. A failed open or write throws after the attempt.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : lines(text)) {
        // A line shorter than the prefix compares unequal and is left out. An empty prefix matches
        // every line.
        if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
    }
    return result;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is checked before any sleep, so one that already holds returns at once.
        // After that it is polled every 10 ms until the deadline.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

namespace {

std::vector<std::string> relayOptions(const std::string& recordDir, int32_t players, int32_t tickMs,
                                      uint32_t seed, const std::string& configFile,
                                      const std::vector<std::string>& extra) {
    // The record directory must exist before the relay writes into it.
    std::filesystem::create_directories(recordDir);
    std::vector<std::string> options = {"--players", std::to_string(players),
                                        "--tick-ms", std::to_string(tickMs),
                                        "--seed",    std::to_string(seed),
                                        "--timeout", "10",
                                        "--record",  recordDir};
    // An empty configFile leaves out --config entirely.
    if (!configFile.empty()) {
        options.push_back("--config");
        options.push_back(configFile);
    }
    // The caller's extra options come last, for example {"--fill-bots-after", "0"}.
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

}  // namespace

Relay::Relay(const ScratchDir& dir, int32_t players, int32_t tickMs, uint32_t seed,
             const std::string& configFile, const std::vector<std::string>& extra)
    : RelayProcess(relayOptions(dir.file("records"), players, tickMs, seed, configFile, extra),
                   dir.file("relay.err")),
      recordDir_(dir.file("records")) {}

std::string Relay::recordFile() const {
    // Returns whichever entry the directory iteration gives first, or an empty string when the
    // directory is empty.
    for (const auto& entry : std::filesystem::directory_iterator(recordDir_)) {
        return entry.path().string();
    }
    return "";
}

std::string botPath() {
    return BRALLO_BOT_PATH;
}
std::string clientPath() {
    return BRALLO_CLIENT_PATH;
}
std::string dataDir() {
    return BRALLO_DATA_DIR;
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin and /bin are searched. Each entry is tried as dir + "/" +
    // name.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace brallo::e2e
