/*
 * Runs the client side of the relay setup as fixed question and answer pairs: player count, own
 * number, seed, then configuration pieces until ".", closed with "ok". During the match it handles
 * one server message a pass, either "GoOn" or another player's number followed by that player's
 * command.
 */
#include "brallo/session/protocol.h"

#include <ostream>

#include "brallo/content/config.h"
#include "brallo/session/numbers.h"

namespace brallo {

void handshake(MessageChannel& server, game::World& world, std::string& mapName, std::ostream& out,
               std::istream& in) {
    server.send("count?");
    int32_t count = parseInt32(server.receive(), "player count");
    // The count is bounded before anything is sized by it.
    if (count < 1 || count > maxAnnouncedPlayers) {
        throw ProtocolError("The server announced " + std::to_string(count) +
                            " players; a match has 1 to " + std::to_string(maxAnnouncedPlayers));
    }

    server.send("me?");
    int32_t me = parseInt32(server.receive(), "own player number");
    // The own number must index one of the count players.
    if (me < 0 || me >= count) {
        throw ProtocolError("The server gave the own player number " + std::to_string(me) +
                            ", outside 0 to " + std::to_string(count - 1));
    }
    game::setupPlayers(world, count, me);

    server.send("seed?");
    std::string_view seedText = server.receive();
    // Checked before it is shown: what reaches the terminal is then digits only.
    const uint32_t seed = parseSeed(seedText);
    out << "Seed: " << seedText << std::endl;
    world.rnd.seed(seed);

    server.send("config?");
    out << "Receiving config" << std::endl;
    std::string config;
    for (;;) {
        std::string_view piece = server.receive();
        if (piece == ".") break;
        // Checked before appending, so the collected text never exceeds maxConfigBytes.
        if (config.size() + piece.size() > maxConfigBytes) {
            throw ProtocolError("The configuration from the server exceeds " +
                                std::to_string(maxConfigBytes) + " bytes");
        }
        config.append(piece);
    }
    parseConfig(config, world, mapName, out, in);

    // "ok" is sent only after the configuration parsed without throwing.
    server.send("ok");
}

ServerEvent handleServerMessage(MessageChannel& server, game::World& world) {
    std::string_view msg = server.receive();
    if (msg == "GoOn") return ServerEvent::tick;

    int32_t plnr = parseInt32(msg, "server message (neither \"GoOn\" nor a player number)");
    // Own commands are applied locally by playOwnTick, so one arriving from the server is refused
    // rather than applied twice.
    if (plnr == world.myself) {
        throw ProtocolError("The server sent a command for the own player " + std::to_string(plnr));
    }
    // handleMessage refuses numbers outside the table and commands shorter than three.
    game::handleMessage(world, server.receive(), plnr);
    return ServerEvent::relay;
}

}  // namespace brallo
