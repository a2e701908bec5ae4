// The relay's log writer with the line format of the relay: every line, the note of dropped
// lines too, is made by the format it was given (the time, text or JSON), and a sink that does
// not read never blocks the caller: lines beyond the backlog are counted, and the count comes
// out once the sink reads again.
#include "relay/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/log_format.h"

namespace brallo::relay {
namespace {

class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe() {
        closeWriting();
        if (fds_[0] >= 0) close(fds_[0]);
    }
    int writing() const { return fds_[1]; }
    void closeWriting() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }
    /// Everything until the writing end is closed.
    std::string readAll() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

  private:
    int fds_[2] = {-1, -1};
};

struct Shape {
    LogFormat format;
    const char* name;
};

// A line's time and message, as a collector would take them apart.
std::pair<std::string, std::string> split(const std::string& line, LogFormat format) {
    if (format == LogFormat::json) {
        auto object = nlohmann::json::parse(line);
        return {object.at("time").get<std::string>(), object.at("message").get<std::string>()};
    }
    auto blank = line.find(' ');
    if (blank == line.npos) return {line, ""};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

class LogWriterTest : public ::testing::TestWithParam<Shape> {};

TEST_P(LogWriterTest, AStuckSinkNeverBlocksAndTheDroppedCountIsFormattedLikeEveryLine) {
    const LogFormat format = GetParam().format;
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
    Pipe pipe;
    constexpr int lines = 20000;  // far more than the pipe (64 KiB) and the backlog hold
    std::string text;
    std::optional<LogWriter> log;
    log.emplace(
        pipe.writing(),
        [format](std::string_view message) {
            return formatLogLine(std::chrono::system_clock::now(), message, format);
        },
        4096);
    // Nobody reads yet: every call must still return.
    for (int i = 0; i < lines; ++i) log->write("line " + std::to_string(i) + " \"quoted\"");
    std::thread reader([&] { text = pipe.readAll(); });
    // Once the sink reads again, a line written afterwards comes out after the note.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    log->write("after");
    log.reset();  // writes what is kept
    pipe.closeWriting();
    reader.join();
    std::istringstream in(text);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
        auto [time, message] = split(line, format);
        EXPECT_TRUE(std::regex_match(time, stamp)) << line;
        messages.push_back(message);
    }
    ASSERT_GE(messages.size(), 3u);
    std::regex note("log: ([0-9]+) lines dropped while the log output was not taking them");
    long kept = 0, dropped = 0, next = 0;
    for (const auto& message : messages) {
        std::smatch m;
        if (std::regex_match(message, m, note)) {
            dropped += std::stol(m[1]);
            continue;
        }
        if (message == "after") continue;
        // Kept lines come in order and whole, each exactly as written.
        std::smatch numbered;
        ASSERT_TRUE(std::regex_match(message, numbered, std::regex("line ([0-9]+) \"quoted\"")))
            << message;
        long number = std::stol(numbered[1]);
        EXPECT_GE(number, next);
        next = number + 1;
        ++kept;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(kept + dropped, lines) << kept << " kept, " << dropped << " dropped";
    EXPECT_EQ(messages.back(), "after");
}

// A failure that repeats in a loop (accept out of descriptors) must not flood the log: the
// repeats are counted, and the count comes with the next other message or, when none comes,
// after a moment on its own.
TEST_P(LogWriterTest, ARepeatedMessageIsWrittenOnceWithItsCount) {
    const LogFormat format = GetParam().format;
    Pipe pipe;
    std::string text;
    std::thread reader([&] { text = pipe.readAll(); });
    std::optional<LogWriter> log;
    log.emplace(pipe.writing(), [format](std::string_view message) {
        return formatLogLine(std::chrono::system_clock::now(), message, format);
    });
    for (int i = 0; i < 100000; ++i) log->write("accept failed: Too many open files");
    log->write("other");
    for (int i = 0; i < 50; ++i) log->write("again");
    // No other message follows: the count must come anyway, within a generous deadline.
    std::this_thread::sleep_for(LogWriter::repeatWindow + std::chrono::milliseconds(500));
    log->write("last");
    log.reset();
    pipe.closeWriting();
    reader.join();
    std::istringstream in(text);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) messages.push_back(split(line, format).second);
    EXPECT_EQ(messages, (std::vector<std::string>{"accept failed: Too many open files",
                                                  "log: the line before came 99999 more times",
                                                  "other", "again",
                                                  "log: the line before came 49 more times",
                                                  "last"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, LogWriterTest,
                         ::testing::Values(Shape{LogFormat::text, "text"},
                                           Shape{LogFormat::json, "json"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo::relay
