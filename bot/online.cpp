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
#include <thread>

#include "bot/match_session.h"
#include "brallo/content/mapname.h"
#include "brallo/content/maptext.h"
#include "brallo/fast/match.h"
#include "brallo/fast/people.h"
#include "brallo/fast/rejoin.h"
#include "brallo/session/lockstep.h"
#include "brallo/session/protocol.h"
#include "brallo/text/escape.h"
#include "drivers.h"
#include "report.h"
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

/// The relay said nothing for fast::relaySilenceMs: the connection is taken for broken.
struct RelaySilent : ConnectionError {
    using ConnectionError::ConnectionError;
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

/// Plays a fast match until --ticks are done (`pace` goes on across rejoins).
void playFast(TcpChannel& server, fast::Match& match, const BotOptions& options, Driver& driver,
              FastPace& pace, Talk& talk) {
    if (options.ticks) match.stopAfter(*options.ticks);
    const auto command = [&](const game::World& predicted) { return driver.command(predicted); };
    const int64_t startUs = nowUs();
    for (;;) {
        if (stopRequested()) throw StopRequested("Stopped by a signal");
        const int64_t now = nowUs();
        if (options.rejoin && match.seatToken() &&
            now - match.lastHeardUs() > fast::relaySilenceMs * 1000) {
            throw RelaySilent("nothing from the relay for " + std::to_string(fast::relaySilenceMs) +
                              " ms");
        }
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
        if (options.ticks && match.confirmedTick() >= *options.ticks) return;
        server.waitReadable(std::clamp<int64_t>(match.usUntilNextTick(), 500, 5000));
    }
}

/// Connects again and rejoins the match with the seat's token, for up to fast::rejoinTryMs;
/// throws the last failure when it does not get back in (or at once when the relay refuses).
void rejoinFast(std::unique_ptr<TcpChannel>& session, std::optional<fast::Match>& match,
                const BotOptions& options, const fast::Predictor::AfterStep& afterStep,
                std::ostream& log) {
    const std::string token = *match->seatToken();
    const int64_t lostUs = nowUs();
    for (int attempt = 1;; ++attempt) {
        try {
            auto server = std::make_unique<TcpChannel>(options.host, options.port);
            auto reply = fast::negotiate(*server);
            if (!reply || reply->version < fast::rejoinVersion)
                throw ConnectionError("the relay no longer offers rejoining");
            const int64_t askedUs = nowUs();
            fast::Resumed resumed = fast::rejoin(
                *server, token, reply->tickMs,
                [&](int32_t players, int32_t me, uint32_t seed, std::string_view config) {
                    std::string mapName = "map1";
                    game::World world = fast::setupWorld(players, me, seed, config, mapName);
                    loadMap(options.dataDir.empty() ? std::string(".") : options.dataDir, mapName,
                            world);
                    return world;
                },
                afterStep);
            const int64_t doneUs = nowUs();
            const int64_t confirmed = resumed.predictor.confirmedTick();
            match.reset();
            session = std::move(server);
            match.emplace(*session, std::move(resumed.predictor), resumed.tickMs, doneUs);
            match->setSeatToken(std::move(resumed.token));
            log << "Rejoined at tick " << confirmed << " (attempt " << attempt << ", "
                << (askedUs - lostUs) / 1000 << " ms after the loss): caught up " << confirmed
                << " ticks in " << (doneUs - askedUs) / 1000 << " ms" << std::endl;
            return;
        } catch (const fast::RejoinRefused&) {
            throw;
        } catch (const ConnectionError& e) {
            if (nowUs() - lostUs > fast::rejoinTryMs * 1000) throw;
            log << "Rejoin attempt " << attempt << " failed: " << e.what() << std::endl;
        }
        for (int64_t waited = 0; waited < fast::rejoinRetryMs; waited += 50) {
            if (stopRequested()) throw StopRequested("Stopped by a signal");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

/// A client of version 2 that leaves on purpose says so: the relay need not keep its seat.
void sayBye(TcpChannel& server, const std::optional<fast::FastReply>& reply) {
    if (!reply || reply->version < fast::rejoinVersion) return;
    try {
        server.send(fast::byeText);
        server.closeInOrder(1000);
    } catch (const ConnectionError&) {
        // Gone already: nothing to say goodbye to.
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
            // A rejoin re-simulates from the start: ticks already shown are not shown again.
            const fast::Predictor::AfterStep afterStep = [&](int64_t t,
                                                             const game::World& stepped) {
                if (t <= tick) return;
                tick = t;
                reporter.afterStep(t, stepped);
            };
            const bool people = fastReply->version >= fast::peopleVersion;
            Talk talk(options, log);
            FastPace pace;
            for (;;) {
                if (people) match->enablePeople();
                played = &match->confirmed();
                match->onConfirmedStep(afterStep);
                try {
                    playFast(*server, *match, options, driver, pace, talk);
                    break;
                } catch (const StopRequested&) {
                    throw;
                } catch (const ConnectionError& e) {
                    if (!options.rejoin || !match->seatToken() || done()) throw;
                    log << "Connection lost after tick " << tick << " (" << e.what()
                        << "); rejoining..." << std::endl;
                    server->close();
                    rejoinFast(server, match, options, afterStep, log);
                }
            }
            const fast::MatchStats stats = match->stats();
            log << "Fast match: round trip " << stats.sync.rttUs.value_or(0) / 1000
                << " ms, jitter " << stats.sync.jitterUs / 1000 << " ms, " << stats.ticksAhead
                << " ticks ahead (mean " << hundredths(pace.aheadSum, pace.frames) << "), "
                << stats.rollback.rollbacks << " rollbacks (" << stats.rollback.totalDepth
                << " ticks, deepest " << stats.rollback.maxDepth << ", 99th percentile "
                << stats.rollback.depthPercentile(99) << "), present pace "
                << hundredths((pace.toTick - pace.fromTick) * 1'000'000, pace.toUs - pace.fromUs)
                << " ticks/s, margin " << stats.sync.marginUs / 1000 << " ms (target "
                << stats.sync.targetMarginUs / 1000 << " ms, spread "
                << stats.sync.marginSpreadUs / 1000 << " ms), " << stats.sync.jumps << " jumps"
                << std::endl;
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
        sayBye(*server, fastReply);
    } catch (const ConnectionClosed& e) {
        reporter.summary(tick, *played);
        if (done()) return 0;
        throw ConnectionClosed(std::string(e.what()) + " after " + std::to_string(tick) + " ticks");
    }
    sayBye(*server, fastReply);
    server->close();
    reporter.summary(tick, *played);
    return 0;
}

}  // namespace brallo::bot
