// Picks the back end of Streams.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "streams_common.h"

namespace brallo::streams {

// An explicit back end is built as asked, and its failure reaches the caller; only automatic falls
// back to epoll, and only on std::runtime_error.
std::unique_ptr<Streams> Streams::create(Backend backend) {
    switch (backend) {
        case Backend::ring:
            return makeRingStreams();
        case Backend::epoll:
            return makeEpollStreams();
        case Backend::automatic:
            break;
    }
    // io_uring may be missing, switched off (kernel.io_uring_disabled) or forbidden by a
    // container's system call filter; epoll is everywhere.
    try {
        return makeRingStreams();
    } catch (const std::runtime_error&) {
        return makeEpollStreams();
    }
}

std::string peerNameOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    // INET6_ADDRSTRLEN holds the text of either family's address.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return {};
}

}  // namespace brallo::streams
