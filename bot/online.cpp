// The bot's match loop. By the game's rules: one server message per pass, as in the client,
// without drawing or frame pacing, so it answers every "GoOn" as soon as it arrives. In a fast
// match: the shared fast session driver, one frame per tick or per message, whichever is first;
// with fast protocol version 2 it says its --say lines and logs the names and chat it hears.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "brallo/content/mapname.h"
#include "brallo/content/maptext.h"
#include "brallo/fast/match.h"
#include "brallo/fast/people.h"
#include "brallo/session/lockstep.h"
#include "brallo/session/protocol.h"
#include "brallo/text/escape.h"
#include "drivers.h"
#include "report.h"
#include "session.h"
#include "tcp_channel.h"

namespace brallo::bot {

void loadMap(const std::string& dataDir, const std::string& mapName, game::World& world) {
    checkMapName(mapName);
    game::Color background;
    applyMapText(readFileBytes(dataDir + "/maps/" + mapName + ".txt"), world, background);
}

namespace {

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// What the bot measures of its own fast match, beyond the match's figures.
struct FastPace {
    int64_t frames = 0;
    int64_t aheadSum = 0;  ///< ticks the present was ahead of the confirmed one, over frames
    /// The present tick and the clock a second into the match (after the first run ahead) and
    /// at the end: the pace the bot played at.
    int64_t fromUs = 0, fromTick = 0, toUs = 0, toTick = 0;
};

/// The people of a fast match of version 2 (the match's roster): says the --say lines one a
/// second from the first second on, and logs the names once they are in and every chat line
/// that arrives, escaped.
class Talk {
  public:
    Talk(const BotOptions& options, std::ostream& log) : options_(options), log_(log) {}

    void afterFrame(fast::Match& match, int64_t nowUs) {
        if (!match.roster()) return;
        if (startUs_ == 0) startUs_ = nowUs;
        const fast::Roster& roster = *match.roster();
        if (!namesLogged_ && match.confirmedTick() > 0) {
            namesLogged_ = true;
            std::string names;
            for (int32_t p = 0; p < roster.players(); ++p)
                names += (p == 0 ? "" : ", ") + std::to_string(p) + " " +
                         (roster.name(p) ? "\"" + *roster.name(p) + "\"" : std::string("-"));
            log_ << "Names: " << names << std::endl;
        }
        const int64_t fresh = std::min<int64_t>(roster.chatReceived() - chatLogged_,
                                                static_cast<int64_t>(roster.chat().size()));
        for (auto it = roster.chat().end() - fresh; it != roster.chat().end(); ++it)
            log_ << "Chat from player " << it->player << " (" << roster.label(it->player) << "): \""
                 << text::escapeBytes(it->text) << "\"" << std::endl;
        chatLogged_ = roster.chatReceived();
        while (said_ < options_.say.size() &&
               nowUs - startUs_ >= static_cast<int64_t>(said_ + 1) * 1'000'000) {
            match.say(options_.say[said_++]);
        }
    }

  private:
    const BotOptions& options_;
    std::ostream& log_;
    int64_t startUs_ = 0;
    bool namesLogged_ = false;
    int64_t chatLogged_ = 0;
    std::size_t said_ = 0;
};

/// Plays a fast match until --ticks are done.
FastPace playFast(TcpChannel& server, fast::Match& match, const BotOptions& options, Driver& driver,
                  Talk& talk) {
    if (options.ticks) match.stopAfter(*options.ticks);
    const auto command = [&](const game::World& predicted) { return driver.command(predicted); };
    FastPace pace;
    const int64_t startUs = nowUs();
    for (;;) {
        if (stopRequested()) throw StopRequested("Stopped by a signal");
        const int64_t now = nowUs();
        match.frame(now, command);
        talk.afterFrame(match, now);
        const fast::MatchStats stats = match.stats();
        ++pace.frames;
        pace.aheadSum += stats.ticksAhead;
        if (pace.fromUs == 0 && now - startUs >= 1'000'000) {
            pace.fromUs = now;
            pace.fromTick = stats.presentTick;
        }
        pace.toUs = now;
        pace.toTick = stats.presentTick;
        // The confirmed world of the last tick holds all its commands: a bot that has done its
        // ticks leaves now, with the same world as a replay of the record.
        if (options.ticks && match.confirmedTick() >= *options.ticks) return pace;
        server.waitReadable(std::clamp<int64_t>(match.usUntilNextTick(), 500, 5000));
    }
}

/// "12.34": hundredths of a whole number of `num / den`.
std::string hundredths(int64_t num, int64_t den) {
    if (den <= 0) return "-";
    const int64_t h = num * 100 / den;
    std::string frac = std::to_string(h % 100);
    return std::to_string(h / 100) + "." + (frac.size() < 2 ? "0" : "") + frac;
}

}  // namespace

int playOnline(const BotOptions& options, Driver& driver, std::ostream& out, std::ostream& log) {
    auto server = std::make_unique<TcpChannel>(options.host, options.port);
    log << "Connected to " << options.host << ':' << options.port << std::endl;
    std::optional<fast::FastReply> fastReply;
    if (options.fast) {
        fastReply = fast::negotiate(*server);
        if (!fastReply) {
            server.reset();
            log << fast::fallbackLine << std::endl;
            server = std::make_unique<TcpChannel>(options.host, options.port);
        } else {
            fast::introduce(*server, *fastReply, options.name.value_or(fast::defaultName()));
        }
    }

    game::World world;
    std::string mapName = "map1";
    std::istringstream noConsole;
    handshake(*server, world, mapName, log, noConsole);
    loadMap(options.dataDir.empty() ? std::string(".") : options.dataDir, mapName, world);
    log << "Playing as player " << world.myself << " of " << world.players.size() << " on "
        << mapName << std::endl;

    Reporter reporter(out, options.digestEvery, options.printPlayers);
    int64_t tick = 0;
    auto done = [&] { return options.ticks && tick >= *options.ticks; };
    // The world the summary reports: the confirmed one in a fast match.
    const game::World* played = &world;
    std::optional<fast::Match> match;
    try {
        fast::Mode mode = fast::Mode::lockstep;
        if (fastReply) {
            try {
                mode = fast::parseMode(server->receive());
            } catch (const fast::FastProtocolError& e) {
                throw ProtocolError(e.what());
            }
            log << (mode == fast::Mode::fast ? "Fast match, ticks of " +
                                                   std::to_string(fastReply->tickMs) + " ms"
                                             : std::string("The match is played by the game's rules"))
                << std::endl;
        }
        if (mode == fast::Mode::fast) {
            match.emplace(*server, std::move(world), fastReply->tickMs, nowUs());
            if (fastReply->version >= fast::peopleVersion) match->enablePeople();
            played = &match->confirmed();
            match->onConfirmedStep([&](int64_t t, const game::World& stepped) {
                tick = t;
                reporter.afterStep(t, stepped);
            });
            Talk talk(options, log);
            const FastPace pace = playFast(*server, *match, options, driver, talk);
            const fast::MatchStats stats = match->stats();
            log << "Fast match: round trip " << stats.sync.rttUs.value_or(0) / 1000
                << " ms, jitter " << stats.sync.jitterUs / 1000 << " ms, " << stats.ticksAhead
                << " ticks ahead (mean " << hundredths(pace.aheadSum, pace.frames) << "), "
                << stats.rollback.rollbacks << " rollbacks (" << stats.rollback.totalDepth
                << " ticks, deepest " << stats.rollback.maxDepth << ", 99th percentile "
                << stats.rollback.depthPercentile(99) << "), present pace "
                << hundredths((pace.toTick - pace.fromTick) * 1'000'000, pace.toUs - pace.fromUs)
                << " ticks/s" << std::endl;
        } else {
            for (;;) {
                if (stopRequested()) throw StopRequested("Stopped by a signal");
                if (handleServerMessage(*server, world) == ServerEvent::relay) continue;
                // This "GoOn" shows that every command of the last tick has been applied here; a
                // bot that has done its ticks leaves now, with the same world as a replay of the
                // record.
                if (done()) break;
                ++tick;
                std::string command = driver.command(world);
                playOwnTick(*server, world, command,
                            [&](const game::World& stepped) { reporter.afterStep(tick, stepped); });
            }
        }
    } catch (const StopRequested&) {
        log << "Stopped after " << tick << " ticks" << std::endl;
    } catch (const ConnectionClosed& e) {
        reporter.summary(tick, *played);
        if (done()) return 0;
        throw ConnectionClosed(std::string(e.what()) + " after " + std::to_string(tick) + " ticks");
    }
    server->close();
    reporter.summary(tick, *played);
    return 0;
}

}  // namespace brallo::bot
