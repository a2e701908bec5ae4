// The numbers a discovery answer carries, taken from the relay core on the event loop (the only
// thread that may read it) and handed to the announcer's thread by copy. Called by the relay's
// server when it samples its matches.
#pragma once

#include <cstdint>
#include <vector>

#include "announcer.h"
#include "relay/core/relay.h"

namespace brallo::relay::announce {

/// The next match's map (fit to an answer), the players seated in forming matches and the
/// running matches among `views` (relay.matchViews()).
Facts factsOf(const Relay& relay, const std::vector<MatchView>& views, std::int32_t players);

}  // namespace brallo::relay::announce
