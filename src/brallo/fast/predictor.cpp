/*
 * Keeps a confirmed world, stepped once per tick the relay confirms, and a predicted world run
 * ahead of it. setCommand stages a change for the next confirmed tick and logs it. confirm steps
 * the confirmed world and compares its commands with the oldest queued prediction. predict steps
 * one tick ahead and queues it, and reconcile replays the queue from the confirmed world after a
 * mismatch and records the depth.
 */
#include "brallo/fast/predictor.h"

#include <algorithm>
#include <utility>

#include "brallo/fast/messages.h"

namespace brallo::fast {

Command toCommand(std::string_view text) {
    // The world acts on these letters only, so a normalised command compares as it plays.
    const std::string normal = normalizeCommand(text);
    return {normal[0], normal[1], normal[2]};
}

// Relies on declaration order: start_ is filled before confirmed_ and predicted_ copy it, and
// current_ is filled before next_ copies it.
Predictor::Predictor(game::World start)
    : start_(std::move(start)),
      confirmed_(start_),
      predicted_(start_),
      current_(start_.players.size(), toCommand(initialCommand)),
      next_(current_) {}

void Predictor::setCommand(int32_t player, std::string_view command) {
    const Command c = toCommand(command);
    Command& slot = next_.at(static_cast<std::size_t>(player));
    // An unchanged command logs nothing. A change made at confirmed tick 5 takes effect from tick
    // 6 in both confirm and rebuild; two changes in one tick are replayed in order, so the later
    // wins.
    if (slot == c) return;
    slot = c;
    changes_.push_back({confirmedTick_ + 1, player, c});
}

void Predictor::play(game::World& world, const std::vector<Command>& commands) {
    for (std::size_t p = 0; p < commands.size(); ++p) {
        game::handleMessage(world, std::string_view(commands[p].data(), 3),
                            static_cast<int32_t>(p));
    }
}

void Predictor::confirm(const AfterStep& afterStep) {
    ++confirmedTick_;
    game::step(confirmed_);
    if (afterStep) afterStep(confirmedTick_, confirmed_);
    play(confirmed_, next_);
    current_ = next_;
    if (!ahead_.empty()) {
        // The front of ahead_ is the prediction of the tick just confirmed; with no prediction
        // ahead there is nothing to compare.
        if (ahead_.front().commands != current_) wrong_ = true;
        ahead_.pop_front();
    }
}

void Predictor::rebuild() {
    confirmed_ = start_;
    std::vector<Command> commands(current_.size(), toCommand(initialCommand));
    auto change = changes_.begin();
    for (int64_t tick = 1; tick <= confirmedTick_; ++tick) {
        for (; change != changes_.end() && change->tick <= tick; ++change) {
            commands[static_cast<std::size_t>(change->player)] = change->command;
        }
        game::step(confirmed_);
        play(confirmed_, commands);
    }
    // Forces the next reconcile to re-simulate from the rebuilt world.
    wrong_ = true;
    ++stats_.rebuilds;
}

void Predictor::simulatePredicted(Predicted& tick) {
    // Other players take the latest confirmed commands, so a replay in reconcile uses what is
    // confirmed now.
    tick.commands = current_;
    tick.commands[static_cast<std::size_t>(predicted_.myself)] = tick.own;
    game::step(predicted_);
    play(predicted_, tick.commands);
}

void Predictor::predict(std::string_view own) {
    Predicted tick{toCommand(own), {}};
    simulatePredicted(tick);
    ahead_.push_back(std::move(tick));
    ++presentTick_;
}

int64_t Predictor::reconcile() {
    if (presentTick_ <= confirmedTick_) {
        // The confirmed stream is at or past the present: it is the prediction.
        if (presentTick_ < confirmedTick_ || wrong_) predicted_ = confirmed_;
        presentTick_ = confirmedTick_;
        ahead_.clear();
        wrong_ = false;
        return 0;
    }
    if (!wrong_) return 0;
    wrong_ = false;
    predicted_ = confirmed_;
    for (Predicted& tick : ahead_) simulatePredicted(tick);
    const auto depth = static_cast<int64_t>(ahead_.size());
    ++stats_.rollbacks;
    stats_.lastDepth = depth;
    stats_.maxDepth = std::max(stats_.maxDepth, depth);
    stats_.totalDepth += depth;
    if (stats_.depthCounts.size() <= static_cast<std::size_t>(depth)) {
        stats_.depthCounts.resize(static_cast<std::size_t>(depth) + 1, 0);
    }
    ++stats_.depthCounts[static_cast<std::size_t>(depth)];
    return depth;
}

int64_t RollbackStats::depthPercentile(int64_t percent) const {
    int64_t seen = 0;
    for (std::size_t depth = 0; depth < depthCounts.size(); ++depth) {
        seen += depthCounts[depth];
        // seen / rollbacks >= percent / 100, in integers.
        if (seen > 0 && seen * 100 >= percent * rollbacks) return static_cast<int64_t>(depth);
    }
    return 0;
}

}  // namespace brallo::fast
