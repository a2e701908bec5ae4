/*
 * Follows a live match through a Spectator: the constructor chooses the match, asks to watch it
 * and waits for the record's header to build a Playback, then update polls the connection and
 * playReceived moves arrived ticks into the playback. Ticks wait in pending_ until the reader
 * calls them settled, digests are matched to the tick they belong to, and the result line is
 * checked once. fault_ holds the first reason the stream ended early; after it nothing more is
 * read, yet ticks already received still play.
 */
#include "view/core/live.h"

#include <ostream>

namespace brallo::view {

LiveMatch::LiveMatch(const LiveSource& source, const std::string& dataDir, int64_t snapshotEvery,
                     std::ostream& out)
    : spectator_(source.host, source.port, source.limits) {
    const std::vector<spectate::MatchInfo>& matches = spectator_.readList();
    if (source.match) {
        number_ = *source.match;
    } else {
        for (const spectate::MatchInfo& m : matches) out << spectate::matchLine(m) << '\n';
        out << std::flush;
        if (matches.empty())
            throw spectate::SpectateError("no match is running on " + source.host + ":" +
                                          std::to_string(source.port));
        // Without a match number the first entry of the list is watched.
        number_ = matches.front().number;
    }
    spectator_.watch(number_);
    // The header comes at once; a relay that sends none within the limit counts as stopped.
    while (!spectator_.reader().headerRead()) spectator_.poll(source.limits.silence);
    record::Recording header = spectator_.reader().recording();
    // The playback starts from the header alone; each tick is added later through append as it is
    // played.
    header.ticks.clear();
    playback_ = std::make_unique<playback::Playback>(header, dataDir, snapshotEvery);
}

void LiveMatch::stop(const std::string& why) {
    // Only the first fault is kept, so its message names the tick where the stream first broke
    // off.
    if (fault_) return;
    fault_ = "the live stream of match " + std::to_string(number_) + " breaks off after tick " +
             std::to_string(received()) + ": " + why;
}

void LiveMatch::update(std::chrono::milliseconds wait, int64_t most) {
    if (!fault_ && !ended_) {
        try {
            ended_ = spectator_.poll(wait);
        } catch (const record::RecordError& e) {
            stop(e.what());
        } catch (const spectate::SpectateError& e) {
            stop(e.what());
        }
    }
    playReceived(most);
}

void LiveMatch::checkResult() {
    const record::RecordedResult& result = *spectator_.reader().recording().result;
    if (resultChecked_) return;
    resultChecked_ = true;
    // The decided line is written only when the playback reproduces the recorded result.
    if (playback_->checkResult(result) && report_) {
        *report_ << "decided tick " << result.tick << " winner " << result.winner << " points";
        for (int32_t p : result.points) *report_ << ' ' << p;
        *report_ << '\n';
    }
}

void LiveMatch::playReceived(int64_t most) {
    record::RecordReader& reader = spectator_.reader();
    for (std::vector<std::string>& tick : reader.takeTicks()) pending_.push_back(std::move(tick));
    // A digest or result line of the newest tick may still follow it, unless the stream is over.
    const int64_t settled = fault_ ? reader.ticks() : reader.settledTicks();
    const record::Recording& record = reader.recording();
    while (playback_->chat().size() < record.chat.size())
        playback_->addChat(record.chat[playback_->chat().size()]);
    const playback::Playback& played = *playback_;
    // Plays at most `most` ticks per call and only settled ones, stopping as soon as the playback
    // reports a problem; the front of pending_ is always the next tick to append.
    for (int64_t n = 0; n < most && played.lastTick() < settled && !played.problem(); ++n) {
        std::optional<uint64_t> digest;
        // A digest is used only when it belongs to the tick about to be appended; nextDigest_
        // walks the digest list in order.
        if (nextDigest_ < record.digests.size() &&
            record.digests[nextDigest_].tick == played.lastTick() + 1)
            digest = record.digests[nextDigest_++].digest;
        const bool ok = playback_->append(pending_.front(), digest);
        pending_.pop_front();
        if (ok && digest && report_)
            *report_ << "verified tick " << played.lastTick() << " digest "
                     << playback::digestHex(*digest) << '\n';
        // The result line follows its tick's line, so it is known once the tick is settled.
        if (ok && record.result && record.result->tick == played.lastTick()) checkResult();
    }
    if (played.problem() && !fault_) {
        // The play disagrees with the stream: what follows cannot be shown either.
        fault_ = "live match " + std::to_string(number_) + ": " + *played.problem();
        // The waiting ticks are dropped, so over() becomes true at once.
        pending_.clear();
    }
    // The end line is reported once, and only after every received tick is played.
    if (ended_ && pending_.empty() && !fault_ && !endReported_) {
        endReported_ = true;
        if (report_) *report_ << "end " << played.lastTick() << '\n';
    }
    if (report_) *report_ << std::flush;
}

}  // namespace brallo::view
