// Match setup of the client: asks on the console where the relay server is, connects, runs the
// handshake and makes the socket set that the main loop waits on. Called once by start-up.
#pragma once

#include <SDL_net.h>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brallo/fast/messages.h"
#include "brallo/game/world.h"
#include "brallo/main/socket_channel.h"
#include "brallo/text/host_port.h"
#include "oskasdl/ext/net.h"

namespace brallo {

struct ServerConnection {
    oskasdl::TCPSocket serverSoc;
    SDLNet_SocketSet set = nullptr;  ///< holds serverSoc and nothing else
    /// When the relay took the offer of the fast protocol: the channel every read goes through
    /// from then on, and the relay's answer.
    std::unique_ptr<FastSocketChannel> fast;
    std::optional<fast::FastReply> fastReply;
    IPaddress address{};  ///< the relay's, to connect again for a rejoin
};

/// Host and port from the console answer: "", "host", "host:port" or ":port", white space
/// around it trimmed; the port defaults to `defaultPort` and an empty host to "127.0.0.1".
/// Throws text::HostPortError for a port that is not digits from 0 to 65535.
using ServerAddress = text::HostPort;
ServerAddress parseServerAddress(std::string_view answer, uint16_t defaultPort);

/// Asks for the address, connects and runs the setup dialogue. `offerFast` first offers the fast
/// protocol; a relay that does not take it is connected to again with the game's protocol after
/// one line on `out` saying so. A relay of fast protocol version 2 hears `name` (empty: the
/// login name) before the setup.
ServerConnection connect(game::World& world, std::string& mapName, std::istream& in,
                         std::ostream& out, bool offerFast = false, const std::string& name = {});

}  // namespace brallo
