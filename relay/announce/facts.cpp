/*
 * Derives a discovery answer's facts: each started view counts as one running match, and occupied
 * slots of unstarted views add to waiting.
 */
#include "facts.h"

#include <algorithm>

namespace brallo::relay::announce {

Facts factsOf(const Relay& relay, const std::vector<MatchView>& views, std::int32_t players) {
    Facts facts;
    facts.map = discovery::fitName(relay.nextMap());
    // A players count of 0 or below is reported as 1.
    facts.players = static_cast<std::uint32_t>(std::max(players, 1));
    for (const MatchView& view : views) {
        if (view.started) {
            ++facts.running;
            continue;
        }
        facts.waiting += static_cast<std::uint32_t>(std::count_if(
            view.slots.begin(), view.slots.end(), [](const auto& s) { return s.has_value(); }));
    }
    return facts;
}

}  // namespace brallo::relay::announce
