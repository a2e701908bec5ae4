// The relay's log: the event loop hands over whole lines and never waits for the sink; a writer
// thread of this module writes them to a descriptor (the error output). When the sink stops
// taking lines, at most a bounded backlog is kept, further lines are dropped and counted, and
// the count is logged once the sink takes lines again. Made by the relay's main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brallo::relay {

/// The one place where a message becomes a log line.
std::string formatLine(std::string_view message);

class LogWriter {
  public:
    /// Bytes of lines kept while the sink does not take them.
    static constexpr std::size_t defaultBacklogBytes = 64 << 10;
    /// How long the destructor waits for a sink that does not take the rest.
    static constexpr int drainMilliseconds = 2000;

    /// Writes to `fd` (borrowed, left open) from a thread of its own.
    explicit LogWriter(int fd, std::size_t backlogBytes = defaultBacklogBytes);
    /// Writes what is still kept, giving a stuck sink drainMilliseconds, then stops the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    /// Queues one line; drops it (and counts it) when the backlog is full. Never blocks on the
    /// sink; safe from any thread.
    void write(std::string_view message);

  private:
    void run();
    /// Before the next queued line: the note of lines dropped since the last one.
    void noteDropped();
    /// Writes all of `bytes` unless the sink fails or, once stopping, the drain time is over.
    bool writeAll(std::string_view bytes);

    const int fd_;
    const std::size_t backlogBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queued_;  ///< whole lines in order
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    bool broken_ = false;  ///< the sink failed (closed pipe, full disk): lines are only counted
    std::chrono::steady_clock::time_point drainUntil_;
    std::thread thread_;
};

}  // namespace brallo::relay
