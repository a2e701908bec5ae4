/*
 * Wraps one datagram socket that is bound at construction and closed on destruction. Addresses are
 * given as dotted IPv4 text and turned into sockaddr_in by addressOf, which throws on anything
 * else. receive waits in poll up to a limit and then reads a single datagram without blocking,
 * returning its bytes with the sender's address and port. freeUdpPort binds a throwaway socket to
 * port 0 and reports the port the system chose.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace brallo::support {

namespace {

sockaddr_in addressOf(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return a;
}

}  // namespace

Udp::Udp(const std::string& address, std::uint16_t port, bool broadcast) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    // Sending to a broadcast address is refused unless SO_BROADCAST is set first.
    if (broadcast) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a = addressOf(address, port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The error text is taken before close, which may change errno.
        std::string why = std::strerror(errno);
        close(fd_);
        throw std::runtime_error("bind " + address + ":" + std::to_string(port) + ": " + why);
    }
    socklen_t length = sizeof a;
    // This reads back the port the system chose when `port` was 0.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
}

Udp::~Udp() {
    close(fd_);
}

bool Udp::send(std::string_view bytes, const std::string& address, std::uint16_t port) {
    sockaddr_in to = addressOf(address, port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> Udp::receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    // 65536 bytes is more than any IPv4 UDP payload, so no datagram is truncated.
    std::vector<char> buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // MSG_DONTWAIT returns an error instead of blocking if the datagram poll reported is no longer
    // there.
    ssize_t size = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::string(buffer.data(), static_cast<std::size_t>(size)), text,
                    ntohs(from.sin_port)};
}

std::uint16_t freeUdpPort() {
    // The probe closes on return, so the port is only free until something else binds it.
    Udp probe("0.0.0.0", 0);
    return probe.port();
}

}  // namespace brallo::support
