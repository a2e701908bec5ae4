// A recorded match as something to watch: the world at any tick, exactly as the clients had it,
// reached quickly from copies of the world kept every K ticks; the camera of every player's
// client at that tick; and the timeline of kills and the decision. Built by playing the record
// once, or tick by tick as a live match arrives. Used by the viewer's window, its live view, its
// export and the benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brallo/game/world.h"
#include "brallo/record/record.h"

namespace brallo::playback {

/// What happened at a tick, for the marks of the timeline.
struct Event {
    enum class Kind { kill, decision };
    Kind kind = Kind::kill;
    int64_t tick = 0;
    int32_t player = 0;  ///< the killer, or the winner of the decision
    bool operator==(const Event&) const = default;
};

/// The world after a tick was played (its step and every player's command), with the camera
/// each player's client had drawn it with.
struct State {
    int64_t tick = 0;  ///< 0: the world before the first tick
    game::World world;
    std::vector<game::Vec<int32_t>> cams;  ///< per player
};

/// A world digest as the records write it: 16 lower-case hexadecimal digits.
std::string digestHex(uint64_t value);

class Playback {
  public:
    /// Sets up the match the record describes (players, seed, configuration, the map text
    /// "<dataDir>/maps/<map>.txt"), plays it once to the last tick and keeps a copy of the world
    /// every `snapshotEvery` ticks. Keeps its own compact copy of the commands. Throws on a record
    /// that cannot be set up (a bad configuration, a missing map); a tick the simulation refuses
    /// ends the playback before it and becomes problem().
    Playback(const record::Recording& record, const std::string& dataDir,
             int64_t snapshotEvery = 256);

    /// Plays one more tick (its commands as in Recording::ticks), checking the play against
    /// the tick's recorded `digest` when it has one. Returns false, and sets problem(), when the
    /// tick cannot be played or its digest differs; after that it plays nothing more. Throws when
    /// the tick does not hold a three-byte command (or "") for every player.
    bool append(const std::vector<std::string>& commands, std::optional<uint64_t> digest = {});
    /// Compares a recorded result with the decision played (once its tick is played); sets
    /// problem() and returns false when they differ.
    bool checkResult(const record::RecordedResult& result);

    int64_t lastTick() const { return lastTick_; }
    int32_t players() const { return players_; }
    const std::string& mapName() const { return mapName_; }
    game::Color bgColor() const { return bgColor_; }
    const std::vector<Event>& events() const { return events_; }
    /// The tick in which the match was decided and its winner; nullopt while undecided.
    std::optional<Event> decision() const;
    /// A fault of the playback itself, naming its tick; empty when every tick played.
    const std::optional<std::string>& problem() const { return problem_; }

    /// The state at `tick`, clamped to 0..lastTick(): a copy of the nearest kept world at or
    /// before it, played forward.
    State at(int64_t tick) const;
    /// Plays `state` forward to `tick` (no further than lastTick()); a tick before the state's
    /// own goes through at().
    void advance(State& state, int64_t tick) const;

    /// The players' names (record version 4; "" for none) and chat lines, as recorded.
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<record::RecordedChat>& chat() const { return chat_; }
    /// A chat line that arrived after the playback was made (a live match).
    void addChat(record::RecordedChat line) { chat_.push_back(std::move(line)); }

    /// Makes `world` the world of player `player`'s client: its own player and, once the match
    /// is decided, its verdict (won or lost), which are all that differ between the clients.
    void viewAs(game::World& world, int32_t player) const;

  private:
    /// Plays the next tick of `state`; `afterStep`, when given, receives the world's digest
    /// between the step and the commands (where the relay's digest lines are taken).
    void playTick(State& state, uint64_t* afterStep = nullptr) const;

    /// Every tick's commands, three bytes per player, tick 1 first; "___" for a dropped player.
    std::vector<char> commands_;
    int32_t players_ = 0;
    std::string mapName_ = "map1";
    game::Color bgColor_;
    int64_t snapshotEvery_ = 256;
    int64_t lastTick_ = 0;
    std::vector<State> snapshots_;       ///< at ticks 0, K, 2K, ...
    State head_;                         ///< the world after lastTick(), where append goes on
    std::vector<int32_t> pointsBefore_;  ///< append's scratch: the points before its tick
    std::vector<Event> events_;
    std::optional<std::string> problem_;
    std::vector<std::string> names_;
    std::vector<record::RecordedChat> chat_;
};

}  // namespace brallo::playback
