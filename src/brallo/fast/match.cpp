/*
 * Runs a fast match one frame at a time. frame() drains the messages waiting at the relay and
 * hands each to handle(), which does one of these: passes people messages to the roster, keeps
 * seat tokens, or feeds player commands, tick confirmations, pongs and mismatches to the predictor
 * and the time sync. frame() then lets the predictor reconcile and runs the ticks the sync calls
 * for, sending each command before predicting it. Last it sends any due ping and round trip. The
 * predictor holds the confirmed and predicted worlds; the sync paces the ticks from the caller's
 * clock readings alone.
 */
#include "brallo/fast/match.h"

#include <utility>
#include <variant>

#include "brallo/fast/people.h"

namespace brallo::fast {

Match::Match(Connection& relay, game::World world, int64_t tickMs, int64_t nowUs)
    : relay_(relay), predictor_(std::move(world)), sync_(tickMs, nowUs), lastHeardUs_(nowUs) {}

Match::Match(Connection& relay, Predictor predictor, int64_t tickMs, int64_t nowUs)
    : relay_(relay), predictor_(std::move(predictor)), sync_(tickMs, nowUs), lastHeardUs_(nowUs) {}

MatchStats Match::stats() const {
    MatchStats s;
    s.sync = sync_.stats();
    s.rollback = predictor_.stats();
    s.confirmedTick = predictor_.confirmedTick();
    s.presentTick = predictor_.presentTick();
    // For example, present tick 105 and confirmed tick 100 give 5 ticks ahead.
    s.ticksAhead = s.presentTick - s.confirmedTick;
    return s;
}

void Match::handle(std::string_view text, int64_t nowUs) {
    // Before enablePeople() there is no roster, so a people message falls through to the seat and
    // tick-stream parsers instead.
    if (roster_ && isPeopleRelayMessage(text)) {
        roster_->handle(text, nowUs);
        return;
    }
    RelayMessage message;
    try {
        // Rejoin (version 2): the seat's token, kept for when the connection breaks.
        if (auto token = parseSeat(text)) {
            seatToken_ = std::move(*token);
            return;
        }
        message = parseRelayMessage(text);
    } catch (const FastProtocolError& e) {
        // The codec's error is rethrown as ProtocolError, the type frame() documents, so a caller
        // catches one type.
        throw ProtocolError(e.what());
    }
    if (auto* k = std::get_if<PlayerCommandMsg>(&message)) {
        // parseNumber never yields a negative, so this one comparison bounds the player number on
        // both sides.
        if (k->player >= predictor_.players()) {
            throw ProtocolError("The relay sent a command for player " + std::to_string(k->player) +
                                " of " + std::to_string(predictor_.players()));
        }
        predictor_.setCommand(static_cast<int32_t>(k->player), k->command);
    } else if (auto* t = std::get_if<TickMsg>(&message)) {
        // Confirmations must be consecutive: after confirmed tick 41 only t42 is accepted; a gap
        // or a repeat throws.
        if (t->tick != predictor_.confirmedTick() + 1) {
            throw ProtocolError("The relay confirmed tick " + std::to_string(t->tick) +
                                " after tick " + std::to_string(predictor_.confirmedTick()));
        }
        predictor_.confirm([&](int64_t tick, const game::World& world) {
            // Digests go out for every 50th confirmed tick, e.g. tick 100 sends d100 and tick 101
            // sends nothing; the step hook runs after the digest.
            if (tick % digestPeriod == 0) relay_.send(formatDigest(tick, game::digest(world)));
            if (afterStep_) afterStep_(tick, world);
        });
        if (t->margin) sync_.onMargin(t->tick, *t->margin);
    } else if (auto* q = std::get_if<PongMsg>(&message)) {
        sync_.onPong(q->n, nowUs);
    } else if (auto* x = std::get_if<MismatchMsg>(&message)) {
        // A mismatch may only name a digest this client sent: a confirmed tick that is a multiple
        // of 50. With confirmed tick 149, x150 throws, and so does x120.
        if (x->tick > predictor_.confirmedTick() || x->tick % digestPeriod != 0) {
            throw ProtocolError("The relay refused the digest of tick " + std::to_string(x->tick) +
                                ", which was never sent");
        }
        predictor_.rebuild();
    }
}

bool Match::frame(int64_t nowUs, const CommandSource& source) {
    bool changed = false;
    for (int read = 0; read < maxMessagesPerFrame; ++read) {
        // Checked before each read, so the message confirming the stop tick is the last one read;
        // later messages stay in the connection.
        if (stopAfter_ && predictor_.confirmedTick() >= *stopAfter_) break;
        auto text = relay_.receiveWithin(0);
        if (!text) break;
        // Set before handle(), so the message counts as heard even when handling it throws.
        lastHeardUs_ = nowUs;
        handle(*text, nowUs);
    }
    const int64_t before = predictor_.presentTick();
    const bool wasBehind = before <= predictor_.confirmedTick();
    // Besides re-simulated ticks, a move of presentTick across reconcile() counts as a change when
    // the prediction was not ahead of the confirmed tick.
    if (predictor_.reconcile() > 0 || (wasBehind && predictor_.presentTick() != before)) {
        changed = true;
    }

    const int64_t ticks =
        sync_.ticksToRun(nowUs, predictor_.presentTick(), predictor_.confirmedTick());
    for (int64_t i = 0; i < ticks; ++i) {
        // The command is built from the predicted world before its step and sent for presentTick +
        // 1, the tick predict() then steps, so both use the same number.
        const std::string command = source(predictor_.predicted());
        relay_.send(formatCommand(predictor_.presentTick() + 1, command));
        predictor_.predict(command);
        changed = true;
    }
    if (auto ping = sync_.pingDue(nowUs)) relay_.send(formatPing(*ping));
    reportRoundTrip(nowUs);
    return changed;
}

// --- People (fast protocol version 2) ---

void Match::enablePeople() {
    // Built once with the player count; a second call keeps the existing roster.
    if (!roster_) roster_.emplace(predictor_.players());
}

bool Match::say(std::string_view text) {
    // Any reason chatProblem gives refuses the line.
    if (!roster_ || chatProblem(text)) return false;
    relay_.send(formatChat(text));
    return true;
}

void Match::reportRoundTrip(int64_t nowUs) {
    // nextRoundTripUs_ starts at 0, so the first report goes out as soon as a round trip is known.
    if (!roster_ || nowUs < nextRoundTripUs_) return;
    const auto rtt = sync_.stats().rttUs;
    // Without a sample the due time is left unchanged, so the next frame tries again.
    if (!rtt) return;
    nextRoundTripUs_ = nowUs + roundTripEveryUs;
    // Truncated to whole milliseconds, e.g. 45,678 us gives 45; the own roster entry is set to the
    // same value that is sent.
    const int64_t ms = *rtt / 1000;
    roster_->setRoundTripMs(predictor_.predicted().myself, ms);
    relay_.send(formatRoundTrip(ms));
}

}  // namespace brallo::fast
