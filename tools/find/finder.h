// The finder's side of discovery: one query sent to a few addresses (broadcast by default), the
// answers collected for a while and every one checked: a well-formed answer of the right nonce
// that names the address it came from, one per relay. Also the two ways relays are printed.
// Used by brallo-find and its tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "brallo/discovery/datagrams.h"

namespace brallo::find {

struct SearchSettings {
    /// Where the query goes: the LAN's broadcast address, and this machine's loopback one
    /// (which a relay bound to 127.0.0.1 answers).
    std::vector<std::string> targets = {"255.255.255.255", "127.255.255.255"};
    std::uint16_t port = discovery::defaultPort;
    std::chrono::milliseconds wait{1000};  ///< answers are taken this long after the query
    std::size_t maxRelays = 64;            ///< more distinct relays are ignored
};

struct SearchResult {
    /// Sorted by address and port.
    std::vector<discovery::Answer> relays;
    std::size_t ignored = 0;            ///< datagrams that were not a valid answer to this query
    std::vector<std::string> problems;  ///< targets the query could not be sent to, and why
};

/// Sends the query and collects answers for `settings.wait`. Throws std::runtime_error when no
/// socket can be had or the query went nowhere.
SearchResult search(const SearchSettings& settings);

/// Checks `datagram` from `sourceAddress` (dotted) against the query's `nonce`: throws
/// discovery::FormatError naming the fault, else the answer.
discovery::Answer checkAnswer(std::string_view datagram, const std::string& sourceAddress,
                              std::uint64_t nonce);

/// "ADDRESS:PORT<TAB>PLAYERS<TAB>WAITING<TAB>RUNNING<TAB>MAP<TAB>NAME", the map and the name
/// escaped (text/escape.h), so a line never holds a tab or a control byte of the relay's.
std::string listLine(const discovery::Answer& relay);
/// `ADDRESS:PORT "NAME", map M, W of P players waiting, R matches running` for people.
std::string humanLine(const discovery::Answer& relay);

}  // namespace brallo::find
