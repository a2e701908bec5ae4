/*
 * Starts the relay binary on loopback with its error output, which is its log, in a file, then
 * polls that log every 5 ms until a listening line gives the port the relay chose. Every later
 * query rereads the whole log through Process::err, so each search sees everything written so far.
 * The destructor sends SIGTERM, expects exit status 0 within 10 s, and fails the test if the log
 * mentions a sanitizer or a runtime error.
 */
#include "relay_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace brallo::support {

// The path comes from the BRALLO_RELAY_PATH macro, which must be defined when this file is
// compiled.
std::string relayPath() {
    return BRALLO_RELAY_PATH;
}

RelayProcess::RelayProcess(const std::vector<std::string>& options, const std::string& logPath) {
    Process::Launch launch;
    // Port 0 lets the system pick a free port, so the constructor has to learn the real port from
    // the log.
    launch.argv = {relayPath(), "--port", "0", "--bind", "127.0.0.1"};
    launch.argv.insert(launch.argv.end(), options.begin(), options.end());
    launch.errPath = logPath;
    process_ = std::make_unique<Process>(launch);
    std::regex listening("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::smatch m;
        std::string text = log();
        if (std::regex_search(text, m, listening)) {
            port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("brallo-relay did not start: " + log());
}

RelayProcess::~RelayProcess() {
    process_->signal(SIGTERM);
    // Status 128 + 15 would mean the relay died of SIGTERM instead of stopping on it; nothing,
    // meaning still running after 10 s, also fails.
    EXPECT_EQ(process_->wait(std::chrono::seconds(10)), std::optional<int>(0));
    std::string text = log();
    // The streamed text is only built when the expectation fails, so find has then found a
    // position and substr prints the report from there on.
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text.substr(text.find("Sanitizer"));
    EXPECT_EQ(text.find("runtime error"), std::string::npos);
}

std::vector<std::string> RelayProcess::logLines(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

bool RelayProcess::waitForLines(const std::string& text, std::size_t count,
                                std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    // logLines rereads the whole log each round, so `count` counts every matching line since the
    // start, not only new ones.
    while (logLines(text).size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each entry of /proc/<pid>/fd is one descriptor the relay holds open at the moment of the
// listing.
std::size_t RelayProcess::openDescriptors() const {
    std::size_t n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process_->pid()) + "/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace brallo::support
