// The writer thread waits for the sink with poll and writes at most PIPE_BUF bytes at a time, so
// that a pipe that was reported writable takes each write without blocking; a stuck sink then
// holds up only this thread, and only until the drain time at the end.
#include "log.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace brallo::relay {

LogWriter::LogWriter(int fd, Format format, std::size_t backlogBytes)
    : fd_(fd),
      format_(std::move(format)),
      backlogBytes_(backlogBytes),
      thread_([this] { run(); }) {}

std::string LogWriter::line(std::string_view message) const {
    std::string text = format_(message);
    text += '\n';
    return text;
}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        drainUntil_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMilliseconds);
    }
    wake_.notify_one();
    thread_.join();
}

void LogWriter::write(std::string_view message) {
    {
        std::lock_guard lock(mutex_);
        // A flood of one message (a failure that repeats in a loop) becomes one line and a count.
        if (!last_.empty() && message == last_) {
            if (repeats_++ == 0) {
                repeatsSince_ = std::chrono::steady_clock::now();
                wake_.notify_one();  // the writer times the count
            }
            return;
        }
    }
    const std::string text = line(message);
    {
        std::lock_guard lock(mutex_);
        noteRepeats();
        last_ = message;
        if (broken_ || queued_.size() + text.size() > backlogBytes_) {
            ++dropped_;
            return;
        }
        noteDropped();
        queued_ += text;
    }
    wake_.notify_one();
}

void LogWriter::noteRepeats() {
    last_.clear();
    if (repeats_ == 0) return;
    const std::string text = line("log: the line before came " + std::to_string(repeats_) +
                                  " more times");
    repeats_ = 0;
    if (broken_ || queued_.size() + text.size() > backlogBytes_) {
        ++dropped_;
        return;
    }
    noteDropped();
    queued_ += text;
}

void LogWriter::noteDropped() {
    if (dropped_ == 0) return;
    queued_ += line("log: " + std::to_string(dropped_) +
                    " lines dropped while the log output was not taking them");
    dropped_ = 0;
}

void LogWriter::run() {
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        auto due = [&] {
            return stopping_ || !queued_.empty() || dropped_ > 0 ||
                   (repeats_ > 0 && std::chrono::steady_clock::now() >= repeatsSince_ + repeatWindow);
        };
        if (repeats_ > 0) {
            wake_.wait_until(lock, repeatsSince_ + repeatWindow, due);
        } else {
            wake_.wait(lock, [&] { return due() || repeats_ > 0; });
        }
        if (repeats_ > 0 &&
            (stopping_ || std::chrono::steady_clock::now() >= repeatsSince_ + repeatWindow))
            noteRepeats();
        if (!due()) continue;
        // The sink took everything kept: the count of what it missed goes out now.
        if (queued_.empty() && !broken_) noteDropped();
        if (queued_.empty()) {
            if (stopping_) return;
            if (broken_) {
                wake_.wait(lock, [&] { return stopping_; });
                return;
            }
            continue;
        }
        batch.swap(queued_);
        queued_.clear();
        lock.unlock();
        const bool written = writeAll(batch);
        batch.clear();
        lock.lock();
        if (!written) {
            if (stopping_) return;  // the drain time is over
            broken_ = true;
            queued_.clear();
        }
    }
}

bool LogWriter::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) {
            std::lock_guard lock(mutex_);
            if (stopping_ && std::chrono::steady_clock::now() >= drainUntil_) return false;
            continue;
        }
        const ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace brallo::relay
