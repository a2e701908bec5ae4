// The three views of a status snapshot: Prometheus text for /metrics, JSON for /status and the
// self-refreshing page for /. Pure functions of the snapshot; called by the status HTTP server
// and the tests.
#pragma once

#include <string>

#include "snapshot.h"

namespace brallo::relay::status {

std::string metricsText(const Snapshot& snapshot);
std::string statusJson(const Snapshot& snapshot);
/// The page reads /status itself every second, so the HTML never changes.
std::string statusPage();

}  // namespace brallo::relay::status
