// The relay's log: the event loop formats each message into a line (log_format.h: the time, text
// or JSON) and hands it over without ever waiting for the sink; a writer thread of this module
// writes the lines to a descriptor (the error output). When the sink stops taking lines, at most
// a bounded backlog is kept, further lines are dropped and counted, and the count is logged,
// formatted the same way, once the sink takes lines again. A message repeated at once is
// counted instead of written again, and the count follows as one line. Made by the relay's main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brallo::relay {

class LogWriter {
  public:
    /// Makes a message into a line without its line end, at the moment it is logged.
    using Format = std::function<std::string(std::string_view message)>;

    /// Bytes of lines kept while the sink does not take them.
    static constexpr std::size_t defaultBacklogBytes = 64 << 10;
    /// How long the destructor waits for a sink that does not take the rest.
    static constexpr int drainMilliseconds = 2000;
    /// How long repeats of a message are counted before their count is written.
    static constexpr std::chrono::milliseconds repeatWindow{1000};

    /// Writes to `fd` (borrowed, left open) from a thread of its own; every line, the note of
    /// dropped lines too, is made by `format`.
    LogWriter(int fd, Format format, std::size_t backlogBytes = defaultBacklogBytes);
    /// Writes what is still kept, giving a stuck sink drainMilliseconds, then stops the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    /// Formats `message` and queues the line; drops it (and counts it) when the backlog is
    /// full. The same message as the one before is only counted: "log: the line before came N
    /// more times" follows with the next other message, or once repeatWindow has passed. Never
    /// blocks on the sink; safe from any thread.
    void write(std::string_view message);

  private:
    void run();
    /// Before the next queued line: the note of lines dropped since the last one.
    void noteDropped();
    /// The note of repeats of the last message, if any; the next message is new again.
    void noteRepeats();
    /// Writes all of `bytes` unless the sink fails or, once stopping, the drain time is over.
    bool writeAll(std::string_view bytes);

    /// `message` formatted, with its line end.
    std::string line(std::string_view message) const;

    const int fd_;
    const Format format_;
    const std::size_t backlogBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queued_;  ///< whole lines in order
    std::uint64_t dropped_ = 0;
    std::string last_;  ///< the last message queued
    std::uint64_t repeats_ = 0;  ///< of last_ since it was queued
    std::chrono::steady_clock::time_point repeatsSince_;
    bool stopping_ = false;
    bool broken_ = false;  ///< the sink failed (closed pipe, full disk): lines are only counted
    std::chrono::steady_clock::time_point drainUntil_;
    std::thread thread_;
};

}  // namespace brallo::relay
