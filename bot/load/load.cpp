// Many light clients on one thread: each does the setup dialogue, then answers every "GoOn"
// with one command at once; the times between "GoOn" go into a histogram. Spectators, on the
// spectator port or as browsers over WebSockets on the status port, watch beside them.
#include "load/load.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "brallo/fast/messages.h"
#include "brallo/frame/frame.h"
#include "brallo/streams/connect.h"
#include "brallo/streams/streams.h"
#include "brallo/websocket/client_frames.h"
#include "brallo/websocket/handshake.h"
#include "tcp_channel.h"

namespace brallo::bot {

void IntervalHistogram::add(int64_t micros) {
    const auto bin = static_cast<size_t>(std::clamp<int64_t>(micros / binMicros, 0, bins));
    ++counts_[bin];
    ++count_;
    max_ = std::max(max_, micros);
}

int64_t IntervalHistogram::percentile(double fraction) const {
    if (count_ == 0) return 0;
    const auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(count_) + 0.5);
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= std::max<uint64_t>(wanted, 1)) {
            return i == bins ? max_ : static_cast<int64_t>(i + 1) * binMicros;
        }
    }
    return max_;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view questions[] = {"count?", "me?", "seed?", "config?"};
constexpr size_t playing = std::size(questions);
// Clients in the setup dialogue at one time: more would only queue at the relay's listen socket,
// and the relay refuses more than 16 setups at once from one address (--setup-limit).
constexpr int maxInSetup = 8;

struct LoadClient {
    streams::StreamId stream = 0;
    bool open = false;
    size_t step = 0;  ///< index of the question whose answer is awaited; `playing` after "ok"
    int32_t player = -1;
    std::string input;
    int64_t ticks = 0;
    Clock::time_point lastGoOn;
    std::optional<std::chrono::system_clock::time_point> lastArrival;  ///< kernel's, of lastGoOn
    int64_t goOnsMeasured = 0;
    /// --fast: the greeting's answer is awaited (before the setup dialogue).
    bool greeting = false;
    /// --fast: "mode ..." is awaited after "ok"; then `fast` tells the match's protocol.
    bool awaitingMode = false;
    bool fast = false;
};

// A spectator of the load: reads the match list, watches the match it is given and counts what
// the relay sends it. A browser's does the same inside WebSocket frames, after the handshake.
struct LoadSpectator {
    streams::StreamId stream = 0;
    bool open = false;
    bool watching = false;
    bool websocket = false;
    size_t number = 0;  ///< among those of its kind: the n-th watches the n-th match (modulo)
    std::string input;  ///< the list, until "matches K"
    uint64_t bytes = 0;
    bool ended = false;  ///< the relay closed it after the match's end
    std::optional<websocket::AnswerReader> answer;  ///< a browser's, until the 101 has come
    websocket::ServerFrameReader frames;
};

struct SpectatorFigures {
    size_t count = 0;
    size_t watching = 0;
    size_t lost = 0;
    uint64_t bytes = 0;  ///< what they received in all, the list excepted
};

constexpr std::string_view feedPath = "/watch/feed";

void raiseDescriptorLimit(std::ostream& log) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) log << "cannot raise the descriptor limit\n";
    }
}

sockaddr_storage resolveOnce(const std::string& host, uint16_t port, socklen_t& length) {
    sockaddr_storage address{};
    std::string error;
    if (!streams::resolveTcp(host, port, address, length, error)) throw ConnectionError(error);
    return address;
}

// The clients share one Streams, so a round of answers reaches the kernel in one system call
// where io_uring is there: the load generator runs on the relay's machine and should take as
// little of it as it can.
class LoadRun final : private streams::StreamHandler {
  public:
    LoadRun(const BotOptions& options, std::ostream& log)
        : options_(options),
          log_(log),
          generator_(options.randomSeed),
          streams_(streams::Streams::create()) {
        clients_.resize(static_cast<size_t>(options.connections));
        address_ = resolveOnce(options.host, options.port, addressLength_);
        figures_[0].count = static_cast<size_t>(options.spectators);
        figures_[1].count = static_cast<size_t>(options.websocketSpectators);
        spectators_.resize(figures_[0].count + figures_[1].count);
        for (size_t i = 0; i < spectators_.size(); ++i) {
            spectators_[i].websocket = i >= figures_[0].count;
            spectators_[i].number = spectators_[i].websocket ? i - figures_[0].count : i;
        }
        if (options.spectators > 0)
            spectatorAddress_ =
                resolveOnce(options.spectatorHost, options.spectatorPort, spectatorAddressLength_);
        if (options.websocketSpectators > 0)
            statusAddress_ =
                resolveOnce(options.statusHost, options.statusPort, statusAddressLength_);
    }

    int run(std::ostream& out) {
        while (!finished_ && !stopRequested()) {
            openMore();
            openSpectators();
            streams_->poll(std::chrono::seconds(1), *this);
            if (lost_ > 0 && streams_->size() == 0) break;
        }
        if (!measuring_) end_ = start_ = Clock::now();
        report(out);
        return lost_ == 0 && spectatorsLost() == 0 && finished_ ? 0 : 1;
    }

  private:
    void openMore() {
        while (opened_ < clients_.size() && inSetup_ < maxInSetup) {
            LoadClient& c = clients_[opened_];
            streams::StreamOptions streamOptions;
            streamOptions.receiveTimestamps = true;
            c.stream = streams_->connect(reinterpret_cast<const sockaddr*>(&address_),
                                         addressLength_, streamOptions);
            c.open = true;
            indexOf_[c.stream] = opened_;
            if (options_.fast) {
                c.greeting = true;
                // Version 1: a light client never rejoins, so its seat goes with its connection.
                send(c, fast::formatGreeting(1));
            } else {
                send(c, questions[0]);
            }
            ++opened_;
            ++inSetup_;
        }
    }

    LoadClient* clientOf(streams::StreamId stream) {
        auto it = indexOf_.find(stream);
        return it == indexOf_.end() ? nullptr : &clients_[it->second];
    }

    void send(LoadClient& c, std::string_view text) {
        std::string framed;
        frame::appendFrame(framed, text);
        streams_->send(c.stream, framed);
    }

    SpectatorFigures& figuresOf(const LoadSpectator& s) { return figures_[s.websocket ? 1 : 0]; }
    size_t spectatorsLost() const { return figures_[0].lost + figures_[1].lost; }

    // Once every client plays, the spectators connect, a few at a time like the clients: the
    // status port serves 32 connections at once and fewer from one address that send nothing.
    void openSpectators() {
        if (!measuring_) return;
        while (spectatorsOpened_ < spectators_.size() && spectatorsListing_ < maxInSetup) {
            LoadSpectator& s = spectators_[spectatorsOpened_];
            const sockaddr_storage& address = s.websocket ? statusAddress_ : spectatorAddress_;
            s.stream = streams_->connect(reinterpret_cast<const sockaddr*>(&address),
                                         s.websocket ? statusAddressLength_
                                                     : spectatorAddressLength_,
                                         streams::StreamOptions{});
            s.open = true;
            spectatorOf_[s.stream] = spectatorsOpened_++;
            ++spectatorsListing_;
            if (s.websocket) {
                std::array<uint8_t, 16> nonce{};
                for (uint8_t& byte : nonce) byte = static_cast<uint8_t>(keyGenerator_());
                const std::string key = websocket::clientKey(nonce);
                s.answer.emplace(key);
                streams_->send(s.stream,
                               websocket::upgradeRequest(options_.statusHost + ":" +
                                                             std::to_string(options_.statusPort),
                                                         feedPath, key));
            }
        }
    }

    // A browser's bytes: the answer to the upgrade, then frames whose payload is what a
    // spectator on the spectator port receives.
    void browserReceived(size_t index, std::string_view bytes) {
        LoadSpectator& s = spectators_[index];
        std::string rest;
        if (s.answer) {
            const auto state = s.answer->feed(bytes);
            if (state == websocket::AnswerReader::State::incomplete) return;
            if (state == websocket::AnswerReader::State::refused) {
                loseSpectator(s, "WebSocket handshake: " + s.answer->problem());
                return;
            }
            rest = s.answer->takeRest();
            s.answer.reset();
            bytes = rest;
        }
        payload_.clear();
        const auto state = s.frames.feed(bytes, payload_);
        if (!payload_.empty()) spectatorReceived(index, payload_);
        if (!s.open) return;
        if (state == websocket::ServerFrameReader::State::bad) {
            loseSpectator(s, "WebSocket: " + s.frames.problem());
        } else if (state == websocket::ServerFrameReader::State::closing) {
            if (s.watching) {
                endSpectator(s);
                streams_->close(s.stream);
            } else {
                loseSpectator(s, "a close frame before its match");
            }
        }
    }

    void sendToSpectator(LoadSpectator& s, const std::string& line) {
        if (!s.websocket) {
            streams_->send(s.stream, line);
            return;
        }
        std::array<uint8_t, 4> mask{};
        for (uint8_t& byte : mask) byte = static_cast<uint8_t>(keyGenerator_());
        streams_->send(s.stream, websocket::clientFrame(1, line, mask));
    }

    void spectatorReceived(size_t index, std::string_view bytes) {
        LoadSpectator& s = spectators_[index];
        if (s.watching) {
            s.bytes += bytes.size();
            figuresOf(s).bytes += bytes.size();
            return;
        }
        s.input.append(bytes);
        size_t end = s.input.find("\nmatches ");
        if (s.input.rfind("brallo-spectate 1\nrefused", 0) == 0 ||
            s.input.find("\nrefused") != std::string::npos) {
            loseSpectator(s, "refused: " + s.input.substr(s.input.find("refused")));
            return;
        }
        if (end == std::string::npos || s.input.find('\n', end + 1) == std::string::npos) return;
        // Spread over the listed matches: spectator i takes the (i mod M)-th.
        std::vector<std::string> matches;
        size_t at = 0;
        while ((at = s.input.find("\nmatch ", at)) != std::string::npos) {
            at += 7;
            matches.push_back(s.input.substr(at, s.input.find(' ', at) - at));
        }
        if (matches.empty()) {
            loseSpectator(s, "no match to watch");
            return;
        }
        sendToSpectator(s, "watch " + matches[s.number % matches.size()] + "\n");
        s.watching = true;
        --spectatorsListing_;
        ++figuresOf(s).watching;
        s.bytes = s.input.size() - s.input.find('\n', end + 1) - 1;
        figuresOf(s).bytes += s.bytes;
        s.input.clear();
        s.input.shrink_to_fit();
    }

    void loseSpectator(LoadSpectator& s, const std::string& why) {
        if (spectatorsLost() < 5) {
            log_ << (s.websocket ? "WebSocket spectator " : "spectator ") << s.number << ": "
                 << why;
            if (why.back() != '\n') log_ << "\n";
        }
        ++figuresOf(s).lost;
        if (!s.watching) --spectatorsListing_;
        streams_->close(s.stream);
        spectatorOf_.erase(s.stream);
        s.open = false;
    }

    void endSpectator(LoadSpectator& s) {
        s.ended = true;
        s.open = false;
        spectatorOf_.erase(s.stream);
    }

    void receivedAt(streams::StreamId stream, std::string_view bytes,
                    std::optional<std::chrono::system_clock::time_point> arrival) override {
        if (auto it = spectatorOf_.find(stream); it != spectatorOf_.end()) {
            if (finished_) return;
            if (spectators_[it->second].websocket)
                browserReceived(it->second, bytes);
            else
                spectatorReceived(it->second, bytes);
            return;
        }
        LoadClient* c = clientOf(stream);
        if (!c || finished_) return;
        const Clock::time_point now = Clock::now();
        c->input.append(bytes);
        size_t pos = 0;
        while (pos < c->input.size() && c->open) {
            const size_t length = static_cast<unsigned char>(c->input[pos]);
            if (c->input.size() - pos - 1 < length) break;
            handle(*c, std::string_view(c->input).substr(pos + 1, length), now, arrival);
            pos += 1 + length;
        }
        c->input.erase(0, pos);
    }

    void closed(streams::StreamId stream, int error) override {
        if (auto it = spectatorOf_.find(stream); it != spectatorOf_.end()) {
            LoadSpectator& s = spectators_[it->second];
            // A watcher whose match ended is closed by the relay after the end line.
            if (s.watching && error == 0) {
                endSpectator(s);
            } else {
                loseSpectator(s, error == 0 ? "closed by the relay"
                                            : std::string("connection: ") + strerror(error));
            }
            return;
        }
        LoadClient* c = clientOf(stream);
        if (!c) return;
        lose(*c,
             error == 0 ? "closed by the server" : std::string("connection: ") + strerror(error));
    }

    void handle(LoadClient& c, std::string_view message, Clock::time_point now,
                std::optional<std::chrono::system_clock::time_point> arrival) {
        if (c.greeting) {
            // A light client does not fall back: the load of a fast relay is what it measures.
            if (!fast::parseFastReply(message)) {
                lose(c, "no fast answer to the greeting");
                return;
            }
            c.greeting = false;
            send(c, questions[0]);
            return;
        }
        if (c.awaitingMode) {
            c.awaitingMode = false;
            c.fast = message == fast::modeFastText;
            if (!c.fast && message != fast::modeLockstepText) lose(c, "no mode at the start");
            return;
        }
        if (c.step < playing) {
            if (c.step == 1) {
                c.player = 0;
                for (char ch : message) c.player = c.player * 10 + (ch - '0');
            }
            if (c.step == 3 && message != ".") return;  // a piece of the configuration
            ++c.step;
            if (c.step < playing) {
                send(c, questions[c.step]);
            } else {
                send(c, "ok");
                --inSetup_;
                c.awaitingMode = options_.fast;
            }
            return;
        }
        // A fast client answers each confirmed tick with its command two ticks ahead, and
        // ignores the other messages; one of the game's rules answers "GoOn" only.
        std::optional<fast::TickMsg> confirmed;
        if (c.fast) {
            if (message.empty() || message[0] != 't') return;
            try {
                confirmed = std::get<fast::TickMsg>(fast::parseRelayMessage(message));
            } catch (const fast::FastProtocolError& e) {
                lose(c, e.what());
                return;
            }
        } else if (message != "GoOn") {
            return;  // the other players' numbers and commands
        }
        // The first client that has done --ticks ticks of the measurement (which begins once
        // every client plays) ends it and the run: a fast relay's clock does not wait for the
        // clients still in setup, so ticks counted from each client's first one would let an
        // early match end the run before the last clients play. When some were lost before
        // they played, the measurement never begins: once every other one plays, --ticks of
        // a client's own end the run.
        const bool noneToCome = started_ + lostBeforePlaying_ >= clients_.size();
        if (options_.ticks && (measuring_ ? c.goOnsMeasured >= *options_.ticks
                                          : noneToCome && c.ticks >= *options_.ticks)) {
            end_ = now;
            finished_ = true;
            return;
        }
        if (c.ticks > 0 && measuring_) {
            handledHistogram_.add(
                std::chrono::duration_cast<std::chrono::microseconds>(now - c.lastGoOn).count());
            if (arrival && c.lastArrival)
                histogram_.add(
                    std::chrono::duration_cast<std::chrono::microseconds>(*arrival - *c.lastArrival)
                        .count());
            ++c.goOnsMeasured;
        }
        c.lastArrival = arrival;
        if (c.ticks == 0 && ++started_ == clients_.size()) {
            measuring_ = true;
            start_ = now;
        }
        c.lastGoOn = now;
        ++c.ticks;
        if (confirmed) {
            send(c, fast::formatCommand(confirmed->tick + 2, command()));
        } else {
            send(c, command());
        }
    }

    std::string_view command() {
        if (options_.driver != DriverKind::random) return "___";
        static constexpr const char* commands[] = {"___", "j__", "_l_", "_r_", "__s",
                                                   "jrs", "cls", "_ls", "c__"};
        return commands[generator_() % std::size(commands)];
    }

    void lose(LoadClient& c, const std::string& why) {
        if (lost_ < 5) log_ << "client " << (&c - clients_.data()) << ": " << why << "\n";
        ++lost_;
        if (c.ticks == 0) ++lostBeforePlaying_;
        if (c.step < playing) --inSetup_;
        streams_->close(c.stream);
        indexOf_.erase(c.stream);
        c.open = false;
    }

    void report(std::ostream& out) {
        const double seconds = std::chrono::duration<double>(end_ - start_).count();
        size_t matches = 0;
        double sum = 0, least = 0;
        for (const LoadClient& c : clients_) {
            if (c.player != 0) continue;
            const double rate = seconds > 0 ? static_cast<double>(c.goOnsMeasured) / seconds : 0;
            least = matches == 0 ? rate : std::min(least, rate);
            sum += rate;
            ++matches;
        }
        auto ms = [](int64_t micros) { return static_cast<double>(micros) / 1000.0; };
        out << std::fixed << std::setprecision(2) << "load clients " << clients_.size()
            << " playing " << started_ << " matches " << matches << " seconds " << seconds
            << " tickRate " << (matches ? sum / static_cast<double>(matches) : 0.0)
            << " minTickRate " << least << " interval p50 " << ms(histogram_.percentile(0.5))
            << " p99 " << ms(histogram_.percentile(0.99)) << " max " << ms(histogram_.maxMicros())
            << " handled p50 " << ms(handledHistogram_.percentile(0.5)) << " p99 "
            << ms(handledHistogram_.percentile(0.99)) << " max "
            << ms(handledHistogram_.maxMicros()) << " lost " << lost_;
        if (figures_[0].count > 0)
            out << " spectators " << figures_[0].count << " watching " << figures_[0].watching
                << " watchedBytes " << figures_[0].bytes << " spectatorsLost "
                << figures_[0].lost;
        if (figures_[1].count > 0)
            out << " websocketSpectators " << figures_[1].count << " websocketWatching "
                << figures_[1].watching << " websocketBytes " << figures_[1].bytes
                << " websocketLost " << figures_[1].lost;
        out << std::endl;
    }

    const BotOptions& options_;
    std::ostream& log_;
    std::mt19937 generator_;
    std::unique_ptr<streams::Streams> streams_;
    std::vector<LoadClient> clients_;
    std::map<streams::StreamId, size_t> indexOf_;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::vector<LoadSpectator> spectators_;
    std::map<streams::StreamId, size_t> spectatorOf_;
    sockaddr_storage spectatorAddress_{};
    socklen_t spectatorAddressLength_ = 0;
    sockaddr_storage statusAddress_{};
    socklen_t statusAddressLength_ = 0;
    /// The browsers' keys and masks: unpredictable, as a browser's must be.
    std::mt19937 keyGenerator_{std::random_device{}()};
    std::string payload_;  ///< a browser's frames' payload of one read
    size_t spectatorsOpened_ = 0;
    int spectatorsListing_ = 0;  ///< connected or connecting, no "watch" sent yet
    SpectatorFigures figures_[2];  ///< on the spectator port; browsers
    size_t opened_ = 0;
    int inSetup_ = 0;
    size_t started_ = 0;
    size_t lost_ = 0;
    size_t lostBeforePlaying_ = 0;  ///< lost before their first tick: they never start
    bool measuring_ = false;
    bool finished_ = false;
    Clock::time_point start_, end_;
    // Between arrivals in the kernel: the relay's pacing as it reaches the clients.
    IntervalHistogram histogram_;
    // Between the moments this loop handled them: adds its own queueing, for 2,000 clients on
    // one thread.
    IntervalHistogram handledHistogram_;
};

}  // namespace

int runLoad(const BotOptions& options, std::ostream& out, std::ostream& log) {
    raiseDescriptorLimit(log);
    LoadRun run(options, log);
    log << "Opening " << options.connections << " clients to " << options.host << ':'
        << options.port << std::endl;
    return run.run(out);
}

}  // namespace brallo::bot
