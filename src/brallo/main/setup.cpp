/*
 * Sets up the client's connection. The console answer is trimmed of ASCII and Unicode white space
 * and parsed into host and port; the host is then resolved and connected. With the fast offer, the
 * same socket negotiates, and a refusal closes it and connects again for the game's protocol. The
 * handshake runs over whichever channel holds the connection, and finally a one-socket set is
 * built for the main loop to wait on.
 */
#include "brallo/main/setup.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "brallo/fast/connection.h"
#include "brallo/fast/people.h"
#include "brallo/main/socket_channel.h"
#include "brallo/net/net.h"
#include "brallo/text/host_port.h"

namespace brallo {
namespace {

/// Length of the UTF-8 white-space character at the start of `s`, or 0.
std::size_t whiteSpaceAt(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    // Bytes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 9 && c <= 13)) return 1;
    // The other Unicode white space: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
    // U+202F, U+205F, U+3000.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Multi-byte matches check the length first, so a truncated sequence at the end never reads
    // past the view.
    if (s.size() >= 2 && c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        unsigned char b1 = byte(1), b2 = byte(2);
        if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
        if (c == 0xE2 && b1 == 0x80 &&
            ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
        if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (std::size_t n = whiteSpaceAt(s)) s.remove_prefix(n);
    // From the end: try the longest white-space encodings first.
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        // A suffix counts only when all n bytes form one white-space character. Example:
        // "x\xC2\xA0" fails at n=3, matches at n=2, and leaves "x".
        for (std::size_t n = 3; n >= 1; --n) {
            if (s.size() >= n && whiteSpaceAt(s.substr(s.size() - n)) == n) {
                s.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

}  // namespace

ServerAddress parseServerAddress(std::string_view answer, uint16_t defaultPort) {
    return text::parseHostPort(trim(answer), defaultPort);
}

namespace {

oskasdl::TCPSocket openAndShow(IPaddress ip, std::ostream& out) {
    oskasdl::TCPSocket socket = oskasdl::TCPSocket::open(ip);
    char handle[32];
    // The socket's handle is printed in hex, only to identify the connection on the console.
    std::snprintf(handle, sizeof handle, "%lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(socket.soc)));
    out << "Connection: " << handle << std::endl;
    return socket;
}

}  // namespace

ServerConnection connect(game::World& world, std::string& mapName, std::istream& in,
                         std::ostream& out, bool offerFast, const std::string& name) {
    out << "connect to (enter nothing for localhost)?" << std::endl;
    std::string answer;
    // End of input counts as an empty answer, which selects the default host.
    if (!std::getline(in, answer)) answer.clear();
    ServerAddress address = parseServerAddress(answer, net::port);
    // The chosen port replaces net::port for later use.
    net::port = address.port;
    out << address.host << std::endl;
    out << "port " << net::port << std::endl;

    IPaddress ip{};
    if (!oskasdl::resolveChecked(address.host, net::port, ip)) {
        throw oskasdl::SDLNetException("Cannot resolve host \"" + address.host +
                                       "\": " + SDLNet_GetError());
    }
    ServerConnection connection;
    // Kept so that tryRejoin can connect to the same address again.
    connection.address = ip;
    connection.serverSoc = openAndShow(ip, out);

    if (offerFast) {
        auto channel = std::make_unique<FastSocketChannel>(connection.serverSoc);
        if (auto reply = fast::negotiate(*channel)) {
            // people: a relay of version 2 hears the name before the setup.
            fast::introduce(*channel, *reply, name.empty() ? fast::defaultName() : name);
            connection.fast = std::move(channel);
            connection.fastReply = reply;
        } else {
            // The channel is released before its socket is closed; the second connection speaks
            // only the game's protocol.
            channel.reset();
            connection.serverSoc.close();
            out << fast::fallbackLine << std::endl;
            connection.serverSoc = openAndShow(ip, out);
        }
    }
    if (connection.fast) {
        // The fast channel runs the handshake because it may already hold bytes read ahead during
        // negotiation.
        handshake(*connection.fast, world, mapName, out, in);
    } else {
        SocketChannel channel(connection.serverSoc);
        handshake(channel, world, mapName, out, in);
    }

    // Built after the handshake, so the set holds whichever socket survived the fallback.
    connection.set = SDLNet_AllocSocketSet(1);
    if (connection.set == nullptr ||
        SDLNet_TCP_AddSocket(connection.set, connection.serverSoc.soc) < 1) {
        throw oskasdl::SDLNetException();
    }
    return connection;
}

}  // namespace brallo
