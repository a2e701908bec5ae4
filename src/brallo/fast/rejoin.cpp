/*
 * Formats and parses the texts of a rejoin and reads a relay's whole answer on the client. rejoin
 * sends the token, then reads under one deadline a resume head, configuration pieces up to ".",
 * and history messages whose items set commands and confirm runs of ticks in a fresh Predictor.
 * Last comes a seat message with the next token. The text parsers throw FastProtocolError, which
 * rejoin passes on as ProtocolError.
 */
#include "brallo/fast/rejoin.h"

#include <chrono>
#include <sstream>

#include "brallo/content/config.h"
#include "brallo/fast/messages.h"
#include "brallo/frame/frame.h"
#include "brallo/session/protocol.h"
#include "brallo/text/escape.h"

namespace brallo::fast {
namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text) {
    throw FastProtocolError(std::string(what) + ": \"" + text::escapeBytes(text, 64) + "\"");
}

/// The next field of `rest` up to a space (or the end), taken off `rest`.
std::string_view field(std::string_view& rest) {
    // Example: "a b" gives "a" and leaves "b"; "a  b" gives "a" and then an empty field; without a
    // space the whole rest is taken.
    const std::size_t space = rest.find(' ');
    std::string_view out = rest.substr(0, space);
    rest = space == rest.npos ? std::string_view() : rest.substr(space + 1);
    return out;
}

bool isNormalCommand(std::string_view c) {
    // Three bytes, each from its own set; parseHistory accepts no other command.
    return c.size() == 3 && (c[0] == 'j' || c[0] == 'c' || c[0] == '_') &&
           (c[1] == 'l' || c[1] == 'r' || c[1] == '_') && (c[2] == 's' || c[2] == '_');
}

}  // namespace

bool isToken(std::string_view text) {
    if (text.size() != tokenDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::string> parseSeat(std::string_view text) {
    constexpr std::string_view prefix = "seat ";
    // A text that is not a seat message gives nothing, so the caller can try other readings; only
    // a broken token throws.
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view token = text.substr(prefix.size());
    if (!isToken(token)) fail("A seat token must be 32 lower-case hexadecimal digits", text);
    return std::string(token);
}

std::string formatSeat(std::string_view token) {
    return "seat " + std::string(token);
}

std::optional<std::string_view> parseRejoin(std::string_view text) {
    constexpr std::string_view prefix = "rejoin ";
    if (!text.starts_with(prefix)) return std::nullopt;
    // The token is not checked here; it may even be empty.
    return text.substr(prefix.size());
}

std::string formatRejoin(std::string_view token) {
    return "rejoin " + std::string(token);
}

std::string formatRefused(std::string_view reason) {
    return std::string(refusedPrefix) + std::string(reason);
}

std::string formatResume(const ResumeMsg& head) {
    return "resume " + std::to_string(head.players) + " " + std::to_string(head.me) + " " +
           std::to_string(head.seed) + " " + std::to_string(head.confirmed);
}

ResumeMsg parseResume(std::string_view text) {
    constexpr std::string_view prefix = "resume ";
    if (!text.starts_with(prefix)) fail("Expected \"resume ...\" in answer to the rejoin", text);
    std::string_view rest = text.substr(prefix.size());
    auto players = parseNumber(field(rest));
    auto me = parseNumber(field(rest));
    auto seed = parseNumber(field(rest));
    auto confirmed = parseNumber(field(rest));
    // A fifth field leaves rest non-empty and fails here; me must be below players and the seed
    // must fit 32 bits before the cast below.
    if (!players || !me || !seed || !confirmed || !rest.empty() || *players < 1 ||
        *players > maxAnnouncedPlayers || *me >= *players || *seed > 0xFFFF'FFFF) {
        fail("Bad resume message", text);
    }
    ResumeMsg head{*players, *me, static_cast<uint32_t>(*seed), *confirmed};
    // Exactly as written: no stray spaces, no leading zeros.
    if (formatResume(head) != text) fail("Bad resume message", text);
    return head;
}

std::vector<std::string> formatHistory(const std::vector<HistoryChange>& changes,
                                       int64_t confirmed) {
    std::vector<std::string> messages;
    std::string current = "h";
    // A new message is started only when the current one already holds an item, so a single item
    // is never dropped, and the first item is glued straight to "h".
    auto add = [&](const std::string& item) {
        if (current.size() > 1 && current.size() + 1 + item.size() > frame::maxMessageLength) {
            messages.push_back(std::move(current));
            current = "h";
        }
        if (current.size() > 1) current += ' ';
        current += item;
    };
    int64_t done = 0;  // ticks the items so far confirm
    for (const HistoryChange& change : changes) {
        // A change at tick t needs t - 1 ticks confirmed before it. Example: changes at ticks 1
        // and 5 with confirmed 8 give "h0<cmd> +4 1<cmd> +4".
        if (change.tick - 1 > done) add("+" + std::to_string(change.tick - 1 - done));
        done = std::max(done, change.tick - 1);
        add(std::to_string(change.player) + normalizeCommand(change.command));
    }
    if (confirmed > done) add("+" + std::to_string(confirmed - done));
    if (current.size() > 1) messages.push_back(std::move(current));
    return messages;
}

std::vector<HistoryItem> parseHistory(std::string_view text) {
    if (!text.starts_with('h') || text.size() < 2) fail("Bad history message", text);
    std::vector<HistoryItem> items;
    std::string_view rest = text.substr(1);
    while (!rest.empty()) {
        const std::string_view item = field(rest);
        if (item.starts_with('+')) {
            auto n = parseNumber(item.substr(1));
            // Runs are at least one tick long; "+0" fails.
            if (!n || *n < 1) fail("Bad run of ticks in history message", text);
            items.push_back({*n, 0, {}});
            continue;
        }
        // An item needs at least one player digit before its three command bytes; an empty item
        // from a double space also fails here.
        if (item.size() < 4) fail("Bad item in history message", text);
        auto player = parseNumber(item.substr(0, item.size() - 3));
        const std::string_view command = item.substr(item.size() - 3);
        if (!player || !isNormalCommand(command)) fail("Bad item in history message", text);
        items.push_back({0, *player, std::string(command)});
    }
    // "h x " and "h  x" leave an empty item, which is no item either.
    if (text.back() == ' ') fail("Bad item in history message", text);
    return items;
}

game::World setupWorld(int32_t players, int32_t me, uint32_t seed, std::string_view config,
                       std::string& mapName) {
    game::World world;
    game::setupPlayers(world, players, me);
    world.rnd.seed(seed);
    std::ostringstream quiet;
    std::istringstream noConsole;
    // The configuration's output goes to a stream that is then discarded, and it reads from an
    // empty input.
    parseConfig(config, world, mapName, quiet, noConsole);
    return world;
}

Resumed rejoin(Connection& relay, std::string_view token, int64_t tickMs, const WorldMaker& make,
               const Predictor::AfterStep& afterStep, const ResumeLimits& limits) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole answer, so each read waits only for what is left of
    // limits.timeoutMs, never less than 0.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    auto next = [&]() -> std::string_view {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        auto text = relay.receiveWithin(std::max<int64_t>(left, 0));
        if (!text) throw ProtocolError("The relay's answer to the rejoin did not come in time");
        return *text;
    };
    try {
        relay.send(formatRejoin(token));
        std::string_view text = next();
        // A refusal is recognised before parseResume, which would otherwise report it as a bad
        // resume message.
        if (text.starts_with(refusedPrefix)) {
            throw RejoinRefused("The relay refused the rejoin: " +
                                text::escapeBytes(text.substr(refusedPrefix.size()), 200));
        }
        const ResumeMsg head = parseResume(text);
        if (head.confirmed > limits.maxTicks) {
            throw ProtocolError("The relay's match has " + std::to_string(head.confirmed) +
                                " ticks, more than a rejoin re-simulates");
        }
        std::string config;
        for (;;) {
            std::string_view piece = next();
            if (piece == ".") break;
            if (config.size() + piece.size() > maxConfigBytes) {
                throw ProtocolError("The configuration from the relay exceeds " +
                                    std::to_string(maxConfigBytes) + " bytes");
            }
            config.append(piece);
        }
        Predictor predictor(make(static_cast<int32_t>(head.players), static_cast<int32_t>(head.me),
                                 head.seed, config));
        for (;;) {
            text = next();
            // The first message that is not history ends the loop; it must be the seat message
            // checked below.
            if (!text.starts_with('h')) break;
            for (const HistoryItem& item : parseHistory(text)) {
                if (item.ticks == 0) {
                    // Player numbers from parseHistory are range-checked only here, against the
                    // player count the resume head gave.
                    if (item.player >= predictor.players()) {
                        throw ProtocolError("The relay's history names player " +
                                            std::to_string(item.player) + " of " +
                                            std::to_string(predictor.players()));
                    }
                    predictor.setCommand(static_cast<int32_t>(item.player), item.command);
                    continue;
                }
                // Keeps the ticks confirmed at most head.confirmed, which limits.maxTicks has
                // already bounded.
                if (item.ticks > head.confirmed - predictor.confirmedTick()) {
                    throw ProtocolError("The relay's history runs past its tick " +
                                        std::to_string(head.confirmed));
                }
                for (int64_t i = 0; i < item.ticks; ++i) predictor.confirm(afterStep);
            }
        }
        if (predictor.confirmedTick() != head.confirmed) {
            throw ProtocolError("The relay's history ends at tick " +
                                std::to_string(predictor.confirmedTick()) + ", not at " +
                                std::to_string(head.confirmed));
        }
        auto fresh = parseSeat(text);
        if (!fresh) fail("Expected \"seat ...\" after the history", text);
        // Example: after a resume at tick 40 the present tick is still 0, so reconcile copies the
        // confirmed world into the predicted one and moves the present tick to 40.
        predictor.reconcile();
        return Resumed{std::move(predictor), std::move(*fresh), tickMs};
    } catch (const FastProtocolError& e) {
        // Parser errors leave as ProtocolError with the same text.
        throw ProtocolError(e.what());
    }
}

}  // namespace brallo::fast
