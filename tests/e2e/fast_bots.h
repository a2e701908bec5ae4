// Bots of the fast protocol as processes, and the digests of a relay's record as the bots print
// theirs, compared. Reads the record file; used by the fast end-to-end tests (fast, rejoin,
// people).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace brallo::e2e {

/// brallo-bot --fast on the built data with `args` added; its output in `dir`/`name`.out and .err,
/// `env` added to its environment.
std::unique_ptr<Process> fastBot(const ScratchDir& dir, const std::string& name,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {});

/// AI bots that play `ticks` ticks and print a digest every 50, bot i connecting to 127.0.0.1 at
/// `ports[i]` once the relay has seated the one before, so that bot i is player i. None (and a
/// failure) when the relay did not seat one within 10 s.
std::vector<std::unique_ptr<Process>> seatAiBots(const ScratchDir& dir,
                                                 const support::RelayProcess& relay,
                                                 const std::vector<std::uint16_t>& ports,
                                                 std::int64_t ticks);

/// Expects the digest lines of every bot's output in `outs` to be the first ticks / 50 of the
/// record at `recordPath`.
void expectRecordedDigests(const std::string& recordPath, std::int64_t ticks,
                           const std::vector<std::string>& outs);

}  // namespace brallo::e2e
