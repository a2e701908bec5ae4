// The server's look at its matches every samplePeriod: each running match's rate, the warning
// for a match that stays slow (naming the player it waits for most), and the snapshot the
// status port serves. Called from the server's loop only.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "log_format.h"
#include "relay/announce/facts.h"
#include "server.h"

namespace brallo::relay {

// Measures each running match's rate over windows of a second, warns once when a match has
// stayed below 90% of its tick rate for paceWarningAfter, naming the player that held its
// ticks up most often, and publishes the status snapshot.
void Server::sample(Clock::time_point now) {
    // Rates are measured over windows of at least one second, however often sample runs.
    constexpr auto window = std::chrono::seconds(1);
    constexpr auto paceWarningAfter = std::chrono::seconds(3);
    // The next call is scheduled from now, not from the previous deadline.
    nextSample_ = now + samplePeriod;
    auto views = relay_.matchViews();
    // Only matches still listed by the relay are carried into `kept`, so the pacing of ended
    // matches is dropped.
    std::map<std::uint64_t, Pace> kept;
    // With a 50 ms tick the goal is 20 ticks per second, so a match is slow below 18. A tick of 0
    // disables the slowness check.
    double goal =
        options_.tick.count() > 0 ? 1000.0 / static_cast<double>(options_.tick.count()) : 0;
    for (const auto& view : views) {
        auto found = pace_.find(view.id);
        Pace pace;
        if (found != pace_.end()) {
            pace = std::move(found->second);
        } else {
            pace.since = now;
            pace.tick = view.tick;
        }
        // A match that has not started keeps moving its baseline forward, so its first rate is
        // measured from its start and not from when it formed.
        if (!view.started) {
            pace.since = now;
            pace.tick = view.tick;
        } else if (now - pace.since >= window) {
            double seconds = std::chrono::duration<double>(now - pace.since).count();
            // For example, 21 ticks in 1.05 s gives 20.0 ticks per second.
            pace.ticksPerSecond = static_cast<double>(view.tick - pace.tick) / seconds;
            pace.since = now;
            pace.tick = view.tick;
            if (goal > 0 && pace.ticksPerSecond < 0.9 * goal) {
                // Backdated by one window because the slow second has already passed: the warning
                // below comes two seconds after the first slow measurement.
                if (!pace.slowSince) pace.slowSince = now - window;
            } else {
                // A window at speed resets everything, so a later slow spell counts afresh and can
                // warn again.
                pace.slowSince.reset();
                pace.awaited.clear();
                pace.warned = false;
            }
        }
        if (pace.slowSince) {
            // Counts, at each sample while slow, which clients the match was waiting for.
            for (ClientId id : view.awaited) ++pace.awaited[id];
            if (!pace.warned && now - *pace.slowSince >= paceWarningAfter) {
                pace.warned = true;
                std::string who = "no player in particular";
                int most = 0;
                for (auto [id, count] : pace.awaited) {
                    // Only a strictly higher count replaces the current pick, so a tie goes to the
                    // client met first.
                    if (count <= most) continue;
                    most = count;
                    // The player's number is its seat index in view.slots.
                    auto slot = std::find(view.slots.begin(), view.slots.end(), id);
                    auto peer = peerOf_.find(id);
                    who = "player " + std::to_string(slot - view.slots.begin()) + " (client " +
                          std::to_string(id) +
                          (peer != peerOf_.end() && !peer->second.empty() ? " from " + peer->second
                                                                          : std::string()) +
                          ")";
                }
                char rate[64];
                std::snprintf(rate, sizeof rate, "%.1f of %.1f", pace.ticksPerSecond, goal);
                log_("match " + std::to_string(view.id) + " runs slow: " + rate +
                     " ticks per second for " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::seconds>(now - *pace.slowSince)
                             .count()) +
                     " s, waiting most for " + who);
            }
        }
        kept.emplace(view.id, std::move(pace));
    }
    pace_ = std::move(kept);
    // The snapshot is built only when the status HTTP server exists.
    if (http_) publish(now, views);
    if (announcer_) announcer_->publish(announce::factsOf(relay_, views, options_.players));
}

void Server::publish(Clock::time_point now, const std::vector<MatchView>& views) {
    auto snapshot = std::make_shared<status::Snapshot>();
    // The timestamp uses the wall clock, while uptime is measured on the server's own clock since
    // started_.
    snapshot->time = rfc3339(std::chrono::system_clock::now());
    snapshot->uptimeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    snapshot->backend = streams_->name();
    snapshot->playersPerMatch = options_.players;
    snapshot->tickMs = options_.tick.count();
    snapshot->clients = relay_.clientCount();
    snapshot->spectators = relay_.spectatorCount();
    snapshot->bytesIn = bytesIn_;
    snapshot->bytesOut = bytesOut_;
    snapshot->counters = relay_.counters();
    for (const auto& view : views) {
        status::MatchStatus match;
        match.id = view.id;
        match.map = view.map;
        match.started = view.started;
        match.tick = view.tick;
        match.points = view.points;
        match.winner = view.winner;
        match.decidedAt = view.decidedAt;
        // A match with no pacing entry shows a rate of 0.
        if (auto pace = pace_.find(view.id); pace != pace_.end())
            match.ticksPerSecond = pace->second.ticksPerSecond;
        match.spectators = view.spectators;
        match.fast = view.fast;
        for (std::size_t i = 0; i < view.slots.size(); ++i) {
            // Empty seats are skipped, so player numbers are seat indices and can have gaps.
            if (!view.slots[i]) continue;
            ClientId id = *view.slots[i];
            auto peer = peerOf_.find(id);
            match.players.push_back(
                {static_cast<std::int32_t>(i), id, peer != peerOf_.end() ? peer->second : "",
                 std::find(view.awaited.begin(), view.awaited.end(), id) != view.awaited.end(),
                 i < view.names.size() ? view.names[i] : std::string(),
                 i < view.roundTripsMs.size() ? view.roundTripsMs[i] : std::nullopt});
        }
        ++(view.started ? snapshot->running : snapshot->forming);
        snapshot->matches.push_back(std::move(match));
    }
    // Readers that hold the previous snapshot keep it alive through their shared_ptr until they
    // release it.
    snapshots_.publish(std::move(snapshot));
}

}  // namespace brallo::relay
