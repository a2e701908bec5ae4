// One poll loop over the UDP socket and a wake-up descriptor. A query is read only when it is
// exactly a query's size (anything larger is cut by the kernel and flagged), answered from the
// address it came in on (IP_PKTINFO), and answered at most as the AnswerLimit allows.
#include "announcer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace brallo::relay::announce {

namespace {

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

bool isLoopback(std::uint32_t address) {
    return (address >> 24) == 127;
}

// Sources no answer goes to: no address, broadcast and multicast (a forged source meant to
// spread the answer), and privileged ports, where the services that reflection attacks aim at
// live (a finder's socket never has one).
bool answerable(const sockaddr_in& from) {
    std::uint32_t address = ntohl(from.sin_addr.s_addr);
    return address != 0 && address != 0xFFFFFFFFu && (address >> 28) != 0xE &&
           ntohs(from.sin_port) >= 1024;
}

std::string dotted(std::uint32_t address) {
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

Announcer::Announcer(Settings settings, Facts facts)
    : settings_(std::move(settings)),
      limit_(settings_.perSecond, settings_.perSource),
      facts_(std::move(facts)) {
    in_addr bind{};
    if (inet_pton(AF_INET, settings_.bind.c_str(), &bind) != 1)
        throw std::runtime_error("discovery: \"" + settings_.bind + "\" is not an IPv4 address");
    bindAddress_ = ntohl(bind.s_addr);
    std::random_device random;
    relayId_ = std::uint64_t{random()} << 32 | random();

    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw systemError("discovery: socket");
    int one = 1;
    // Every relay on the machine binds the port: broadcasts reach them all.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // A small queue: under a flood the kernel drops what this thread has no time for.
    int queue = 64 << 10;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    // Broadcasts reach only sockets on every interface, so this one is, whatever --bind says;
    // queries a loopback-bound relay must not answer are dropped in handle().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings_.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto error = systemError("cannot bind UDP port " + std::to_string(settings_.port));
        close(fd_);
        throw error;
    }
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        auto error = systemError("discovery: eventfd");
        close(fd_);
        throw error;
    }
    thread_ = std::thread([this] { serve(); });
}

Announcer::~Announcer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(fd_);
    close(wakeFd_);
}

void Announcer::publish(Facts facts) {
    std::lock_guard lock(mutex_);
    facts_ = std::move(facts);
}

Announcer::Counts Announcer::counts() const {
    return {answered_.load(), limited_.load(), ignored_.load()};
}

void Announcer::serve() {
    // One byte more than a query: a datagram that fills it is too long, as is one the kernel cut.
    std::array<char, discovery::querySize + 1> buffer;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
    while (true) {
        pollfd polls[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(polls, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polls[0].revents != 0) return;
        // A bounded batch, then the wake-up descriptor is looked at again.
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            iovec io{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            ssize_t size = recvmsg(fd_, &message, MSG_DONTWAIT);
            if (size < 0) break;
            const in_pktinfo* to = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    to = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
            bool truncated = (message.msg_flags & MSG_TRUNC) != 0 ||
                             static_cast<std::size_t>(size) > discovery::querySize;
            handle(std::string_view(buffer.data(), static_cast<std::size_t>(size)), truncated, from,
                   to);
        }
    }
}

void Announcer::handle(std::string_view datagram, bool truncated, const sockaddr_in& from,
                       const in_pktinfo* to) {
    std::optional<discovery::Query> query;
    if (!truncated) query = discovery::readQuery(datagram);
    if (!query || !to || !answerable(from)) {
        ++ignored_;
        return;
    }
    std::uint32_t source = ntohl(from.sin_addr.s_addr);
    std::uint32_t local = ntohl(to->ipi_spec_dst.s_addr);
    if (bindAddress_ != 0) {
        // A relay on loopback only is not reachable from elsewhere: no answer leaves the machine.
        if (isLoopback(bindAddress_) && !isLoopback(source)) {
            ++ignored_;
            return;
        }
        local = bindAddress_;
    }
    if (local == 0) {
        ++ignored_;  // no address to name
        return;
    }
    if (!limit_.allow(source, AnswerLimit::Clock::now())) {
        ++limited_;
        return;
    }
    discovery::Answer answer;
    answer.nonce = query->nonce;
    answer.relayId = relayId_;
    answer.address = dotted(local);
    answer.port = settings_.relayPort;
    answer.name = settings_.name;
    {
        std::lock_guard lock(mutex_);
        answer.map = facts_.map;
        answer.players = facts_.players;
        answer.waiting = facts_.waiting;
        answer.running = facts_.running;
    }
    std::string bytes;
    try {
        bytes = discovery::encodeAnswer(answer);
    } catch (const std::invalid_argument&) {
        ++ignored_;  // facts out of bounds (the publisher fits them; this is a last guard)
        return;
    }
    // Sent from the address the answer names, which the finder checks against the sender.
    iovec io{bytes.data(), bytes.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&from);
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(local);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(fd_, &message, MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size())) {
        ++answered_;
    } else {
        ++ignored_;  // a full send queue or an unreachable finder: answers are never retried
    }
}

std::unique_ptr<Announcer> start(Settings settings, Facts facts, std::string& logLine) {
    if (settings.name.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        settings.name = discovery::fitName(host);
    }
    try {
        auto announcer = std::make_unique<Announcer>(settings, std::move(facts));
        logLine = "announced on the LAN: answers discovery queries on UDP port " +
                  std::to_string(announcer->port()) + " as \"" + settings.name + "\"";
        return announcer;
    } catch (const std::exception& e) {
        logLine = std::string("not announced on the LAN (the relay plays on): ") + e.what();
        return nullptr;
    }
}

}  // namespace brallo::relay::announce
