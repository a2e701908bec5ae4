// The people of a fast match (fast protocol version 2, docs/fast-protocol.md): the name a client
// sends before "ok", the names every client of version 2 hears at the start, chat lines passed
// on within a rate per client, and round trips passed on to the others. Logged and recorded;
// clients of version 1 and of the game's protocol hear nothing of it. lobby.cpp, relay_fast.cpp,
// match.cpp and match_record.cpp call in here at the hooks marked "people hook".
#include "brallo/fast/people.h"
#include "brallo/text/escape.h"
#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

namespace {

/// A client's text in a log line: quoted, every byte outside printable ASCII as \xNN.
std::string logged(std::string_view text) {
    return "\"" + text::escapeBytes(text, 2 * fast::maxChatBytes) + "\"";
}

}  // namespace

// "player P" with its name, as the people's log lines name a seat.
std::string Relay::who(const Match& match, std::size_t seat) const {
    std::string text = "player " + std::to_string(seat);
    if (seat < match.names.size() && !match.names[seat].empty())
        text += " " + logged(match.names[seat]);
    return text;
}

// Before "ok" a client of version 2 may name itself once; a bad name is refused with a line
// saying why, and the connection closed. True when the message was a name.
bool Relay::setupPeople(Client& client, const std::string& message, Clock::time_point now) {
    if (client.fastVersion < fast::peopleVersion) return false;
    const auto name = fast::parseNameMessage(message);
    if (!name) return false;
    std::optional<std::string> problem = fast::nameProblem(*name);
    if (!problem && !client.name.empty()) problem = "a second name";
    if (problem) {
        std::string refusal;
        frame::appendFrame(refusal, "refused name: " + *problem);
        send(client.id, std::move(refusal));
        drop(client.id, "protocol break: bad name " + logged(*name) + ": " + *problem, now);
        return true;
    }
    client.name = *name;
    log_("client " + std::to_string(client.id) + " is named " + logged(client.name));
    return true;
}

// At the start: the match takes its clients' names; in a fast match with a client of version 2
// every such client hears every name ("n<p> <name>") right after "mode fast".
void Relay::startPeople(Match& match, Clock::time_point now) {
    match.names.assign(match.slots.size(), std::string());
    bool anyPeople = false;
    std::string names;
    for (std::size_t seat = 0; seat < match.slots.size(); ++seat) {
        if (!match.slots[seat]) continue;
        const Client& client = *clients_.at(*match.slots[seat]);
        match.names[seat] = client.name;
        if (client.fastVersion >= fast::peopleVersion) anyPeople = true;
        if (!client.name.empty())
            frame::appendFrame(names,
                             fast::formatPlayerName(static_cast<std::int64_t>(seat), client.name));
    }
    std::string list;
    for (std::size_t seat = 0; seat < match.slots.size(); ++seat)
        if (!match.names[seat].empty())
            list += (list.empty() ? "" : ", ") + who(match, seat) + " (client " +
                    std::to_string(*match.slots[seat]) + ")";
    if (!list.empty()) log_("match " + std::to_string(match.id) + " names: " + list);
    if (!match.fast || !anyPeople) return;
    match.people = std::make_unique<MatchPeople>(match.slots.size(), now);
    for (const auto& slot : match.slots)
        if (slot && clients_.at(*slot)->fastVersion >= fast::peopleVersion && !names.empty())
            send(*slot, names);
}

// A record of a match with people (version 4) names its players after the header. False when
// a write failed.
bool Relay::writeNames(const Match& match, record::RecordWriter& writer) {
    for (std::size_t seat = 0; seat < match.names.size(); ++seat)
        if (!match.names[seat].empty() &&
            !writer.name(static_cast<std::int32_t>(seat), match.names[seat]))
            return false;
    return true;
}

// `m` and `r` of a client of version 2 in a fast match. True when the message was one of them.
bool Relay::handlePeople(Client& client, Match& match, const std::string& message,
                         Clock::time_point now) {
    if (!match.people || client.fastVersion < fast::peopleVersion ||
        !fast::isPeopleClientMessage(message))
        return false;
    const auto seat = static_cast<std::size_t>(client.player);
    match.fast->heard(seat, now);
    fast::PeopleClientMessage parsed;
    try {
        parsed = fast::parsePeopleClientMessage(message);
    } catch (const fast::FastProtocolError& e) {
        drop(client.id, std::string("protocol break: ") + e.what(), now);
        return true;
    }
    if (auto* line = std::get_if<fast::ChatMsg>(&parsed)) {
        chat(client, match, line->text, now);
        return true;
    }
    const std::int64_t ms = std::get<fast::RoundTripMsg>(parsed).ms;
    if (!match.people->roundTrip(seat, ms, now)) return true;
    std::string bytes;
    frame::appendFrame(bytes, fast::formatPlayerRoundTrip(client.player, ms));
    for (const auto& slot : match.slots)
        if (slot && *slot != client.id && clients_.at(*slot)->fastVersion >= fast::peopleVersion)
            send(*slot, bytes);
    return true;
}

// A chat line: within the client's rate and valid, it goes to every client of version 2 of the
// match (the sender too, as its confirmation), to the log, the record and the spectators. A line
// over the rate is dropped (the first of a run is logged), an invalid one too (logged within the
// rate, so that a flood of them cannot flood the log).
void Relay::chat(Client& client, Match& match, const std::string& text, Clock::time_point now) {
    const auto seat = static_cast<std::size_t>(client.player);
    const std::string name = "match " + std::to_string(match.id) + ": " + who(match, seat) +
                             " (client " + std::to_string(client.id) + ")";
    if (!match.people->takeChat(seat, now)) {
        ++counters_.chatFlooded;
        if (match.people->floodStarts(seat))
            log_(name + " chats faster than " + std::to_string(MatchPeople::chatBurst) +
                 " lines at once and one a second: lines dropped");
        return;
    }
    if (const std::int64_t dropped = match.people->floodEnds(seat))
        log_(name + ": " + std::to_string(dropped) + " chat lines were dropped");
    if (auto problem = fast::chatProblem(text)) {
        ++counters_.chatRefused;
        log_(name + ": chat line dropped (" + *problem +
             "): " + logged(std::string_view(text).substr(0, 2 * fast::maxChatBytes)));
        return;
    }
    ++counters_.chatLines;
    log_(name + " says " + logged(text));
    if (match.record && !match.record->chat(client.player, text)) recordFailed(match);
    match.feed->record().chat(client.player, text);
    std::string bytes;
    frame::appendFrame(bytes, fast::formatPlayerChat(client.player, text));
    for (const auto& slot : match.slots)
        if (slot && clients_.at(*slot)->fastVersion >= fast::peopleVersion) send(*slot, bytes);
}

}  // namespace brallo::relay
