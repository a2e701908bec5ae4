// Prometheus text exposition (version 0.0.4), the JSON status and the page.
#include "render.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <nlohmann/json.hpp>

namespace brallo::relay::status {

namespace {

// Always shown, at 0 too, so that a rate over them works from the start; a kind the relay counts
// that is not listed here is shown as well once it has happened.
constexpr std::string_view dropKinds[] = {
    "protocol",        "silent",      "disconnected", "connection_error",
    "output_overflow", "setup_limit", "shutdown",     "other"};

// Writes the HELP and TYPE lines that head a metric family; the help text goes in unescaped, so
// each caller passes fixed text with no newline or backslash.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// One sample line, "name value". `name` carries any label set, already quoted by the caller, and
// the value is printed in decimal with no timestamp.
void sample(std::string& out, const std::string& name, std::uint64_t value) {
    out += name + ' ' + std::to_string(value) + '\n';
}

// Splits microseconds into whole seconds and a six-digit fraction using integer arithmetic, so no
// float rounding creeps in: 1500000 gives "1.500000" and 250 gives "0.000250".
std::string seconds(std::int64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

}  // namespace

// Emits every family in a fixed order, each HELP/TYPE pair followed by its samples. All of them
// are read from the one snapshot, so the numbers of one scrape come from the same moment.
std::string metricsText(const Snapshot& s) {
    std::string out;
    family(out, "brallo_matches", "gauge",
           "Matches by state: forming (waiting for players) or running.");
    sample(out, "brallo_matches{state=\"forming\"}", s.forming);
    sample(out, "brallo_matches{state=\"running\"}", s.running);
    family(out, "brallo_clients", "gauge", "Connected clients.");
    sample(out, "brallo_clients", s.clients);
    family(out, "brallo_spectators", "gauge",
           "Spectator connections: choosing a match, watching one or leaving.");
    sample(out, "brallo_spectators", s.spectators);
    family(out, "brallo_ticks_total", "counter",
           "GoOn messages sent and fast ticks confirmed, over all matches.");
    sample(out, "brallo_ticks_total", s.counters.ticks);
    family(out, "brallo_matches_started_total", "counter", "Matches that started.");
    sample(out, "brallo_matches_started_total", s.counters.matchesStarted);
    family(out, "brallo_matches_ended_total", "counter", "Started matches that ended.");
    sample(out, "brallo_matches_ended_total", s.counters.matchesEnded);
    family(out, "brallo_matches_decided_total", "counter",
           "Matches in which a player reached the points to win.");
    sample(out, "brallo_matches_decided_total", s.counters.matchesDecided);
    family(out, "brallo_drops_total", "counter", "Clients dropped, by kind of reason.");
    // Seeding the listed kinds with 0 before copying the counted ones gives every listed reason a
    // line from the first scrape. The std::map then prints the kinds sorted by name, so the order
    // is the same at each scrape.
    std::map<std::string, std::uint64_t> drops;
    for (std::string_view kind : dropKinds) drops[std::string(kind)] = 0;
    for (const auto& [kind, count] : s.counters.drops) drops[kind] = count;
    for (const auto& [kind, count] : drops)
        sample(out, "brallo_drops_total{reason=\"" + kind + "\"}", count);
    family(out, "brallo_fast_matches_started_total", "counter",
           "Matches started with every client on the fast protocol (the relay keeps the clock).");
    sample(out, "brallo_fast_matches_started_total", s.counters.fastMatches);
    family(out, "brallo_desyncs_total", "counter",
           "Fast clients whose world digest differed from the relay's world.");
    sample(out, "brallo_desyncs_total", s.counters.desyncs);
    family(out, "brallo_chat_lines_total", "counter",
           "Chat lines of fast clients: passed on, dropped over the rate limit, refused.");
    sample(out, "brallo_chat_lines_total{outcome=\"passed\"}", s.counters.chatLines);
    sample(out, "brallo_chat_lines_total{outcome=\"flooded\"}", s.counters.chatFlooded);
    sample(out, "brallo_chat_lines_total{outcome=\"refused\"}", s.counters.chatRefused);
    family(out, "brallo_received_bytes_total", "counter", "Bytes received from clients.");
    sample(out, "brallo_received_bytes_total", s.bytesIn);
    family(out, "brallo_sent_bytes_total", "counter", "Bytes handed to the kernel for clients.");
    sample(out, "brallo_sent_bytes_total", s.bytesOut);
    family(out, "brallo_goon_interval_seconds", "histogram",
           "Time between two GoOn messages (fast: two confirmed ticks) of a match.");
    // Prometheus buckets are cumulative: each `le` line counts every interval up to its bound, so
    // each bucket's own count is added to a running total. For example, per-bucket counts 3, 5, 0
    // print as 3, 8, 8.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < RelayCounters::goOnBounds.size(); ++i) {
        cumulative += s.counters.goOnBuckets[i];
        // The bound loses its trailing zeros, then the point if nothing is left after it: 50000 µs
        // gives "0.050000" and then "0.05", and 1000000 gives "1." and then "1". The point is
        // always in the string, so the loop stops there at the latest.
        std::string bound = seconds(RelayCounters::goOnBounds[i]);
        while (bound.back() == '0') bound.pop_back();
        if (bound.back() == '.') bound.pop_back();
        sample(out, "brallo_goon_interval_seconds_bucket{le=\"" + bound + "\"}", cumulative);
    }
    // +Inf takes the total count rather than the running sum, so intervals above the last bound
    // are counted there. The sum is written by hand below because sample only prints integers, and
    // it reuses the microsecond formatter.
    sample(out, "brallo_goon_interval_seconds_bucket{le=\"+Inf\"}", s.counters.goOnCount);
    out += "brallo_goon_interval_seconds_sum " +
           seconds(static_cast<std::int64_t>(s.counters.goOnMicros)) + '\n';
    sample(out, "brallo_goon_interval_seconds_count", s.counters.goOnCount);
    family(out, "brallo_uptime_seconds", "gauge", "Seconds since the relay started.");
    // Printed through sample, so the gauge shows a whole number of seconds.
    sample(out, "brallo_uptime_seconds", static_cast<std::uint64_t>(s.uptimeSeconds));
    return out;
}

// Builds the /status document that the page at / reads. Missing optional values are written as
// JSON null rather than left out, and the page's `!== null` tests rely on that.
std::string statusJson(const Snapshot& s) {
    using nlohmann::json;
    // Started as json::array() so that no matches prints [] rather than null; the page loops over
    // this list with for...of.
    json matches = json::array();
    for (const auto& m : s.matches) {
        json players = json::array();
        // An empty name becomes null, and so does a player without a measured round trip.
        for (const auto& p : m.players)
            players.push_back(
                {{"player", p.number},
                 {"client", p.client},
                 {"address", p.address},
                 {"awaited", p.awaited},
                 {"name", p.name.empty() ? json(nullptr) : json(p.name)},
                 {"roundTripMs", p.roundTripMs ? json(*p.roundTripMs) : json(nullptr)}});
        // The state is derived from `started` alone and the protocol from `fast`. The winner stays
        // null until the match is decided, and "decided" mirrors whether the winner has a value.
        matches.push_back({{"match", m.id},
                           {"map", m.map},
                           {"state", m.started ? "running" : "forming"},
                           {"protocol", m.fast ? "fast" : "game"},
                           {"tick", m.tick},
                           {"ticksPerSecond", m.ticksPerSecond},
                           {"players", players},
                           {"points", m.points},
                           {"decided", m.winner.has_value()},
                           {"winner", m.winner ? json(*m.winner) : json(nullptr)},
                           {"decidedAtTick", m.decidedAt},
                           {"spectators", m.spectators}});
    }
    // Unlike the metrics, this holds only the kinds that have happened; json::object() keeps an
    // empty set as {} instead of null.
    json drops = json::object();
    for (const auto& [kind, count] : s.counters.drops) drops[kind] = count;
    json doc = {{"time", s.time},
                {"uptimeSeconds", s.uptimeSeconds},
                {"io", s.backend},
                {"playersPerMatch", s.playersPerMatch},
                {"tickMs", s.tickMs},
                {"forming", s.forming},
                {"running", s.running},
                {"clients", s.clients},
                {"spectators", s.spectators},
                {"ticks", s.counters.ticks},
                {"matchesStarted", s.counters.matchesStarted},
                {"matchesEnded", s.counters.matchesEnded},
                {"matchesDecided", s.counters.matchesDecided},
                {"drops", drops},
                {"fastMatchesStarted", s.counters.fastMatches},
                {"desyncs", s.counters.desyncs},
                {"chatLines", s.counters.chatLines},
                {"chatFlooded", s.counters.chatFlooded},
                {"chatRefused", s.counters.chatRefused},
                {"bytesIn", s.bytesIn},
                {"bytesOut", s.bytesOut},
                {"matches", matches}};
    // Addresses and maps come from outside; replace, never throw, on bytes that are not UTF-8.
    return doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Returns fixed HTML. Its script fetches /status every second with caching off and rebuilds the
// table, putting every value in through textContent so names and addresses from clients are shown
// as text and never parsed as markup.
std::string statusPage() {
    // A running match is marked slow when its ticks per second fall under 90% of 1000/tickMs
    // (tickMs 50: goal 20, slow below 18). Only running matches get a watch link, and a failed
    // fetch shows its error until the next good refresh clears it.
    return R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Brallo relay</title>
<style>
body { font-family: sans-serif; margin: 1.5em; background: #f6f6f2; color: #222; }
table { border-collapse: collapse; margin-top: 1em; }
th, td { border: 1px solid #bbb; padding: 0.3em 0.7em; text-align: left; }
th { background: #e4e4dc; }
.slow { color: #b00; font-weight: bold; }
#error { color: #b00; }
</style></head>
<body>
<h1>Brallo relay</h1>
<p id="summary">loading&hellip;</p>
<p><a href="/watch">Watch a match in this browser</a></p>
<p id="error"></p>
<table><thead><tr><th>match</th><th>map</th><th>state</th><th>tick</th><th>ticks/s</th>
<th>players</th><th>points</th><th>result</th><th>spectators</th></tr></thead><tbody id="matches"></tbody></table>
<script>
function text(tag, value, cls) {
  const e = document.createElement(tag);
  e.textContent = value;
  if (cls) e.className = cls;
  return e;
}
async function refresh() {
  try {
    const s = await (await fetch('/status', {cache: 'no-store'})).json();
    document.getElementById('summary').textContent =
      s.running + ' running, ' + s.forming + ' forming, ' + s.clients + ' clients, ' +
      s.spectators + ' spectators, ' +
      s.ticks + ' ticks, ' + s.matchesEnded + ' ended, ' + s.matchesDecided +
      ' decided; io ' + s.io + ', up ' + s.uptimeSeconds +
      ' s (' + s.time + ')';
    const body = document.getElementById('matches');
    body.replaceChildren();
    const goal = 1000 / s.tickMs;
    for (const m of s.matches) {
      const row = document.createElement('tr');
      const number = text('td', m.match);
      if (m.state === 'running') {
        const watch = document.createElement('a');
        watch.href = '/watch/' + m.match;
        watch.textContent = 'watch';
        number.append(' ', watch);
      }
      row.append(number, text('td', m.map), text('td', m.state), text('td', m.tick),
        text('td', m.ticksPerSecond.toFixed(1),
             m.state === 'running' && m.ticksPerSecond < 0.9 * goal ? 'slow' : ''),
        text('td', m.players.map(p => p.player + (p.name !== null ? ' ' + p.name : '') + ' ' +
                                      p.address +
                                      (p.roundTripMs !== null ? ' ' + p.roundTripMs + ' ms' : '') +
                                      (p.awaited ? ' (awaited)' : '')).join(', ')),
        text('td', m.points.length ? m.points.join(' ') : '-'),
        text('td', m.decided ? 'player ' + m.winner + ' won at tick ' + m.decidedAtTick : ''),
        text('td', m.spectators));
      body.append(row);
    }
    document.getElementById('error').textContent = '';
  } catch (e) {
    document.getElementById('error').textContent = 'status unavailable: ' + e;
  }
}
refresh();
setInterval(refresh, 1000);
</script>
</body></html>
)html";
}

}  // namespace brallo::relay::status
