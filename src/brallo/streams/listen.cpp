/*
 * Resolves the host and port for a passive stream socket, then tries each address until one can
 * bind and listen. It frees the resolver's list before reporting failure, and then reads back the
 * port the kernel actually assigned.
 */
#include "brallo/streams/listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brallo::streams {

int listenTcp(const std::string& what, const std::string& host, std::uint16_t port, int backlog,
              std::uint16_t& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV fits the decimal port string and skips a service name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(what + ": cannot resolve \"" + host + "\": " + gai_strerror(rc));
    std::string error = "no address";
    int listenFd = -1;
    for (addrinfo* a = found; a && listenFd < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket that cannot be created is skipped without updating the reported reason.
        if (fd < 0) continue;
        int one = 1;
        // SO_REUSEADDR allows binding a port that still has connections in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, backlog) == 0) {
            listenFd = fd;
        } else {
            // Only the last failed address's reason is kept for the message.
            error = std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listenFd < 0)
        throw std::runtime_error(what + ": cannot listen on " + host + " port " + service + ": " +
                                 error);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // With port 0 the kernel picks a free port, and this reads it back into `bound`.
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port field is in network byte order and sits at a different place for each family.
    bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return listenFd;
}

}  // namespace brallo::streams
