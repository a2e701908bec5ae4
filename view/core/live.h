// A match watched live from a relay's spectator port: connects, picks the match, reads its
// record stream as it arrives and plays every tick no later line can add to into a Playback,
// checking the stream's digest and result lines as a record's. A fault of the stream (a
// malformed line, a digest the play does not reproduce, the relay closing early or falling
// silent) ends it with one line that names the tick; what arrived before stays playable.
// Used by the viewer's window, its headless check and its export.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brallo/playback/playback.h"
#include "brallo/spectate/spectator.h"

namespace brallo::view {

struct LiveSource {
    std::string host;
    std::uint16_t port = spectate::defaultSpectatorPort;
    std::optional<std::int64_t> match;  ///< nullopt: the lowest-numbered running match
    spectate::SpectateLimits limits;
};

class LiveMatch {
  public:
    /// Connects and reads the match list; without a match number prints the list's lines to
    /// `out` and picks the lowest-numbered match. Sends the watch line and waits for the
    /// record's header, then sets up the playback. Throws SpectateRefused (the relay's line),
    /// SpectateError ("no match is running", a broken list or connection) or the playback's
    /// error when the match cannot be set up.
    LiveMatch(const LiveSource& source, const std::string& dataDir, int64_t snapshotEvery,
              std::ostream& out);

    /// Reads what arrives within `wait` and plays up to `most` of the ticks received. A fault
    /// becomes fault() and ends the stream; nothing more is read after it.
    void update(std::chrono::milliseconds wait, int64_t most = INT64_MAX);

    const playback::Playback& playback() const { return *playback_; }
    std::int64_t number() const { return number_; }
    /// Ticks received so far (played or waiting to be played).
    std::int64_t received() const { return spectator_.reader().ticks(); }
    /// The stream is over (its end line arrived or a fault ended it) and what arrived is played.
    bool over() const { return (fault_ || ended_) && pending_.empty(); }
    /// The stream's end line arrived and every tick is played.
    bool complete() const { return ended_ && pending_.empty() && !fault_; }
    /// What ended the stream, naming the tick: one line.
    const std::optional<std::string>& fault() const { return fault_; }

    /// Lines for the headless check: "verified tick T digest D" for every digest reproduced,
    /// "decided tick T winner P points ..." for a result line reproduced, "end T".
    void reportTo(std::ostream* out) { report_ = out; }

  private:
    void playReceived(int64_t most);
    void checkResult();
    void stop(const std::string& why);

    spectate::Spectator spectator_;
    std::int64_t number_ = 0;
    std::unique_ptr<playback::Playback> playback_;
    std::deque<std::vector<std::string>> pending_;  ///< received, not yet played
    std::size_t nextDigest_ = 0;
    bool resultChecked_ = false;
    bool ended_ = false;
    bool endReported_ = false;
    std::optional<std::string> fault_;
    std::ostream* report_ = nullptr;
};

}  // namespace brallo::view
