/*
 * Keeps one /dev/null descriptor in reserve. When accepting fails for lack of descriptors, shed
 * closes the reserve, accepts one waiting connection, sends it a farewell without blocking, closes
 * it and reopens the reserve. Every accept and every reopen runs under one process-wide mutex, so
 * the number freed here cannot be taken by another thread's accept in between.
 */
#include "brallo/streams/spare_descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace brallo::streams {

namespace {

// Descriptors are the process's, whichever thread takes them: so is the lock.
std::mutex& spareLock() {
    // A function-local static is built on first use, and that construction is thread-safe.
    static std::mutex lock;
    return lock;
}

int takeSpare() {
    // Opening /dev/null read-only is a cheap way to occupy one descriptor.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

SpareDescriptor::SpareDescriptor() {
    std::lock_guard lock(spareLock());
    fd_ = takeSpare();
}

SpareDescriptor::~SpareDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int SpareDescriptor::accept(int listenFd) {
    int fd = -1;
    int error = 0;
    {
        std::lock_guard lock(spareLock());
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // errno is taken right after accept4 and set again after the unlock, so the caller sees
        // accept's own error.
        error = errno;
    }
    errno = error;
    return fd;
}

SpareDescriptor::Shed SpareDescriptor::shed(int listenFd, std::string_view farewell) {
    std::lock_guard lock(spareLock());
    // A reserve lost earlier gets one more try before shedding.
    if (fd_ < 0) fd_ = takeSpare();
    if (fd_ < 0) return Shed::noSpare;
    ::close(fd_);
    Shed result = Shed::noneWaiting;
    const int waiting = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (waiting >= 0) {
        if (!farewell.empty()) {
            // The farewell is sent without blocking and its result is ignored, so a full buffer
            // simply drops it.
            [[maybe_unused]] auto sent =
                ::send(waiting, farewell.data(), farewell.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        ::close(waiting);
        result = Shed::refused;
    }
    // The reserve is taken back under the same lock, before any other accept can run.
    fd_ = takeSpare();
    return result;
}

bool SpareDescriptor::restore() {
    // A held reserve returns at once without taking the lock.
    if (fd_ >= 0) return true;
    std::lock_guard lock(spareLock());
    fd_ = takeSpare();
    return fd_ >= 0;
}

}  // namespace brallo::streams
