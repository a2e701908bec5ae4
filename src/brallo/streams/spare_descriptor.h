// A descriptor held in reserve for when the process runs out of them: given up for a moment to
// accept one waiting connection and turn it away with a last word, then taken back. Every
// thread that accepts connections does so through here, under one lock, so the descriptor one
// thread gives up is not taken by another thread's accept in between. Used by the relay's event
// loop and by its status port's thread.
#pragma once

#include <string_view>

namespace brallo::streams {

class SpareDescriptor {
  public:
    /// Takes the spare (when none is free, restore() tries again).
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    /// accept4 on the non-blocking `listenFd` (the new descriptor non-blocking and
    /// close-on-exec) under the lock of the spares: the descriptor or -1 with errno.
    static int accept(int listenFd);

    enum class Shed {
        refused,      ///< a waiting connection got `farewell` and was closed
        noneWaiting,  ///< nobody waited (accept reports a shortage before it looks at the queue)
        noSpare,      ///< the spare is gone and no descriptor is free to take it back
    };
    /// Out of descriptors: the spare makes room to accept one waiting connection on `listenFd`,
    /// send it `farewell` (without waiting) and close it; then the spare is taken back.
    Shed shed(int listenFd, std::string_view farewell);

    /// Takes the spare back when it was lost; whether it is held.
    bool restore();

  private:
    int fd_ = -1;
};

}  // namespace brallo::streams
