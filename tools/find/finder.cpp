// One UDP socket with SO_BROADCAST on a free port; the query goes to every target, then the
// socket is read until the wait is over. Each datagram is read into a buffer one byte larger
// than the longest answer, so anything longer is seen as such and dropped.
#include "finder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <tuple>

#include "brallo/text/escape.h"

namespace brallo::find {

namespace {

using Clock = std::chrono::steady_clock;

// Sends one discovery query carrying a random nonce to each target address and collects the relays
// that answer within the wait. Targets that are not IPv4 addresses or fail to send become
// problems, and the search throws only when none was sent. Each datagram that arrives is checked
// by checkAnswer() against the nonce and its source address, then merged with an earlier answer
// from the same relay, added, or counted as ignored; the result is sorted by address and port.
// listLine() and humanLine() turn one answer into text.
bool isLoopback(const std::string& address) {
    // Any 127.x.x.x address, the whole IPv4 loopback block.
    return address.starts_with("127.");
}

class Socket {
  public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Sorting key: the address as a number, then the port.
std::tuple<std::uint32_t, std::uint16_t> order(const discovery::Answer& a) {
    in_addr address{};
    inet_pton(AF_INET, a.address.c_str(), &address);
    return {ntohl(address.s_addr), a.port};
}

}  // namespace

discovery::Answer checkAnswer(std::string_view datagram, const std::string& sourceAddress,
                              std::uint64_t nonce) {
    discovery::Answer answer = discovery::readAnswer(datagram);
    // The nonce ties an answer to this search, so answers to another query on the same network are
    // dropped.
    if (answer.nonce != nonce) throw discovery::FormatError("an answer to another query");
    // A relay answers from the address it names; one naming another host could send players
    // anywhere.
    if (answer.address != sourceAddress)
        throw discovery::FormatError("names " + answer.address + " but came from " + sourceAddress);
    return answer;
}

SearchResult search(const SearchSettings& settings) {
    Socket socket;
    int one = 1;
    // Without SO_BROADCAST, sendto() to a broadcast address fails.
    setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    std::random_device random;
    // Two draws are combined, the first shifted into the high 32 bits.
    std::uint64_t nonce = std::uint64_t{random()} << 32 | random();
    std::string query = discovery::encodeQuery({nonce});

    SearchResult result;
    std::size_t sent = 0;
    for (const std::string& target : settings.targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(settings.port);
        if (inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) {
            result.problems.push_back(target + ": not an IPv4 address");
            continue;
        }
        // Counts as sent only when the whole query went out as one datagram.
        if (sendto(socket.fd(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(query.size())) {
            ++sent;
        } else {
            result.problems.push_back(target + ": " + std::strerror(errno));
        }
    }
    // Throws only when no target got the query, with every problem joined by "; "; otherwise the
    // problems come back in the result.
    if (sent == 0) {
        std::string why;
        for (const auto& problem : result.problems) why += (why.empty() ? "" : "; ") + problem;
        throw std::runtime_error("the query could not be sent: " + why);
    }

    std::array<char, discovery::maxAnswerSize + 1> buffer;
    auto end = Clock::now() + settings.wait;
    while (true) {
        // Rounded up so a remainder under 1 ms still waits once instead of ending the search
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket.fd(), POLLIN, 0};
        // A timeout or an interrupted poll goes back to checking the time left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // With MSG_TRUNC the return is the datagram's real length even when it did not fit, so a
        // longer answer shows as a size above maxAnswerSize; MSG_DONTWAIT keeps the call from
        // blocking past the wait.
        ssize_t size = recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 0) continue;
        if (static_cast<std::size_t>(size) > discovery::maxAnswerSize) {
            ++result.ignored;
            continue;
        }
        char source[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        discovery::Answer answer;
        try {
            answer = checkAnswer(std::string_view(buffer.data(), static_cast<std::size_t>(size)),
                                 source, nonce);
        } catch (const discovery::FormatError&) {
            ++result.ignored;
            continue;
        }
        // One relay reached by broadcast and by loopback answers twice: the LAN's address is
        // the one to show, since it is the one others can use too.
        auto same = std::find_if(result.relays.begin(), result.relays.end(),
                                 [&](const auto& r) { return r.relayId == answer.relayId; });
        // Duplicates are matched by relayId and never take a slot: a loopback answer gives way to
        // a non-loopback one, otherwise the first answer stays.
        if (same != result.relays.end()) {
            if (isLoopback(same->address) && !isLoopback(answer.address)) *same = answer;
            continue;
        }
        // Beyond maxRelays, new relays only add to the ignored count.
        if (result.relays.size() >= settings.maxRelays) {
            ++result.ignored;
            continue;
        }
        result.relays.push_back(std::move(answer));
    }
    std::sort(result.relays.begin(), result.relays.end(),
              [](const auto& a, const auto& b) { return order(a) < order(b); });
    return result;
}

// Tab-separated fields: address:port, players, waiting, running, map, name.
std::string listLine(const discovery::Answer& relay) {
    return relay.address + ":" + std::to_string(relay.port) + "\t" + std::to_string(relay.players) +
           "\t" + std::to_string(relay.waiting) + "\t" + std::to_string(relay.running) + "\t" +
           text::escapeBytes(relay.map) + "\t" + text::escapeBytes(relay.name);
}

std::string humanLine(const discovery::Answer& relay) {
    return relay.address + ":" + std::to_string(relay.port) + " \"" +
           text::escapeBytes(relay.name) + "\", map " + text::escapeBytes(relay.map) + ", " +
           std::to_string(relay.waiting) + " of " + std::to_string(relay.players) +
           " players waiting, " + std::to_string(relay.running) +
           (relay.running == 1 ? " match" : " matches") + " running";
}

}  // namespace brallo::find
