/*
 * Resolves a host and port with getaddrinfo for stream sockets of any family, and either hands
 * each address in resolver order to the caller's connect attempt, stopping at the first success,
 * or copies out the first address. The unique_ptr with freeaddrinfo frees the address list on
 * every return path.
 */
#include "brallo/streams/connect.h"

#include <cstring>
#include <memory>

namespace brallo::streams {

namespace {

using Addresses = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

Addresses resolve(const std::string& host, std::uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "Cannot resolve \"" + host + "\": " + gai_strerror(rc);
        // An empty pointer tells the callers resolving failed; `error` is already set.
        return Addresses(nullptr, &freeaddrinfo);
    }
    return Addresses(found, &freeaddrinfo);
}

}  // namespace

int connectTcp(const std::string& host, std::uint16_t port, const std::string& what,
               const ConnectTry& connectOne, std::string& error) {
    Addresses found = resolve(host, port, error);
    if (!found) return -1;
    // This text survives only when the resolver returned no addresses at all.
    std::string lastError = "no address";
    for (const addrinfo* a = found.get(); a != nullptr; a = a->ai_next) {
        if (int fd = connectOne(*a, lastError); fd >= 0) return fd;
    }
    error = "Cannot connect to " + what + host + ":" + std::to_string(port) + ": " + lastError;
    return -1;
}

bool resolveTcp(const std::string& host, std::uint16_t port, sockaddr_storage& address,
                socklen_t& length, std::string& error) {
    Addresses found = resolve(host, port, error);
    if (!found) return false;
    address = {};
    // Only the first address is copied; sockaddr_storage is large enough for any family.
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    return true;
}

}  // namespace brallo::streams
