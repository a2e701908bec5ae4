/*
 * Reads messages from one TCP socket with bounded waits. A one-socket SDL_net set lets readSome
 * wait, then feed what one receive returns into the frame decoder. receiveWithin hands out decoded
 * messages, reading more until its deadline. current_ holds the last message, so the returned view
 * lasts until the next receive.
 */
#include "brallo/main/socket_channel.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <string>

namespace brallo {

FastSocketChannel::FastSocketChannel(oskasdl::TCPSocket socket) : socket_(socket) {
    set_ = SDLNet_AllocSocketSet(1);
    // SDLNet_TCP_AddSocket returns the number of sockets in the set, so below 1 means it was not
    // added. The set is freed here because a constructor that throws never reaches the destructor.
    if (set_ == nullptr || SDLNet_TCP_AddSocket(set_, socket_.soc) < 1) {
        if (set_ != nullptr) SDLNet_FreeSocketSet(set_);
        throw oskasdl::SDLNetException();
    }
}

FastSocketChannel::~FastSocketChannel() {
    SDLNet_FreeSocketSet(set_);
}

bool FastSocketChannel::readSome(uint32_t timeoutMs) {
    const int ready = SDLNet_CheckSockets(set_, timeoutMs);
    if (ready < 0) {
        throw oskasdl::SDLNetException(std::string("Waiting for the server failed: ") +
                                       SDLNet_GetError());
    }
    if (ready == 0 || !SDLNet_SocketReady(socket_.soc)) return false;
    std::array<uint8_t, 4096> buffer;
    const std::span<uint8_t> received = socket_.rawReceive(buffer);
    if (received.empty()) throw oskasdl::SDLNetException("Server closed the connection");
    decoder_.feed(std::string_view(reinterpret_cast<const char*>(received.data()), received.size()));
    return true;
}

std::optional<std::string_view> FastSocketChannel::receiveWithin(int64_t timeoutMs) {
    const uint64_t deadline = SDL_GetTicks64() + static_cast<uint64_t>(std::max<int64_t>(0, timeoutMs));
    for (;;) {
        if (auto message = decoder_.next()) {
            current_ = std::move(*message);
            return current_;
        }
        const uint64_t now = SDL_GetTicks64();
        // Even with left at 0, readSome still polls once, so bytes already waiting are taken. For
        // example, timeoutMs 0 gives one decoder check, one zero-wait poll, then nullopt if
        // nothing came.
        const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        if (!readSome(left) && left == 0) return std::nullopt;
    }
}

std::string_view FastSocketChannel::receive() {
    for (;;) {
        if (auto message = receiveWithin(1000)) return *message;
    }
}

void FastSocketChannel::waitReadable(uint32_t timeoutMs) {
    if (SDLNet_CheckSockets(set_, timeoutMs) < 0) {
        throw oskasdl::SDLNetException(std::string("Waiting for the server failed: ") +
                                       SDLNet_GetError());
    }
}

}  // namespace brallo
