// The real relay under attack from hostile clients while a witness match plays on another
// connection pair: the witness must stay in step throughout, every hostile connection must be
// dropped with one log line and its descriptor freed, and thousands of connect-and-drop cycles
// must leave the relay's descriptor count where it started.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "relay_process.h"
#include "spectator_client.h"
#include "test_client.h"

namespace brallo::hostile {
namespace {

using relay::test::SpectatorClient;
using support::RelayProcess;
using support::TestClient;
using namespace std::chrono_literals;

std::string commandOf(int player, long tick) {
    return {"_jc"[tick % 3], "_lr"[(tick + player) % 3], player ? 's' : '_'};
}

/// Two well-behaved players in lockstep on a thread: each tick both send a command and each
/// must receive exactly the other's command, then "GoOn".
class WitnessMatch {
  public:
    explicit WitnessMatch(std::uint16_t port) {
        for (int p = 0; p < 2; ++p) peers_.push_back(std::make_unique<TestClient>(port));
        peers_[0]->setup();
        peers_[1]->setup();
        for (auto& peer : peers_) {
            if (peer->receiveTick() != std::vector<std::string>{"GoOn"})
                throw std::runtime_error("the witness match did not start");
        }
        thread_ = std::thread([this] { play(); });
    }
    ~WitnessMatch() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long ticks() const { return ticks_; }
    bool inStep() const { return inStep_; }
    long longestGapMs() const { return longestGapMs_; }

  private:
    void play() {
        auto last = std::chrono::steady_clock::now();
        for (long tick = 1; !stop_; ++tick) {
            for (int p = 0; p < 2; ++p) peers_[p]->trySend(commandOf(p, tick));
            for (int p = 0; p < 2; ++p) {
                std::vector<std::string> expected = {std::to_string(1 - p), commandOf(1 - p, tick),
                                                     "GoOn"};
                if (peers_[p]->receiveTick() != expected) {
                    inStep_ = false;
                    return;
                }
            }
            auto now = std::chrono::steady_clock::now();
            long gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            if (gap > longestGapMs_) longestGapMs_ = gap;
            last = now;
            ticks_ = tick;
        }
    }

    std::vector<std::unique_ptr<TestClient>> peers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> ticks_{0};
    std::atomic<bool> inStep_{true};
    std::atomic<long> longestGapMs_{0};
};

// The spectator port is open beside the game port throughout: the attacks on it below, and an
// idle one must change nothing for the others.
const std::vector<std::string> relayOptions = {
    "--players", "2",  "--tick-ms",    "2",           "--timeout",         "1.5",
    "--seed",    "11", "--spectators", "127.0.0.1:0", "--spectator-limit", "200"};

/// A relay with a witness match (clients 1 and 2) playing; the attack's clients start at 3.
class RelayUnderAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        witness_ = std::make_unique<WitnessMatch>(relay_.port());
        // The witness's history (kept for spectators) outgrows its memory within some 800
        // ticks and holds a spill file from then on: counted in the baseline.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (witness_->ticks() < 1500 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        baseline_ = relay_.openDescriptors();
    }

    /// The witness played through the attack in step; its descriptors are all that is left.
    void expectRecovered(std::size_t hostileClients) {
        long before = witness_->ticks();
        auto until = std::chrono::steady_clock::now() + 5s;
        while (witness_->ticks() < before + 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(witness_->inStep());
        EXPECT_GE(witness_->ticks(), before + 20) << "the witness match stalled";
        // Every attacking client has exactly one line that names it: its drop.
        auto dropLines = [&] {
            std::map<std::size_t, int> count;
            std::regex client("\\(client ([0-9]+)\\)");
            for (const auto& line : relay_.logLines("(client ")) {
                std::smatch m;
                if (std::regex_search(line, m, client)) ++count[std::stoul(m[1])];
            }
            count.erase(1);
            count.erase(2);
            return count;
        };
        until = std::chrono::steady_clock::now() + 30s;
        while (dropLines().size() < hostileClients && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        auto drops = dropLines();
        EXPECT_EQ(drops.size(), hostileClients);
        for (const auto& [id, lines] : drops) EXPECT_EQ(lines, 1) << "client " << id;
        until = std::chrono::steady_clock::now() + 5s;
        while (relay_.openDescriptors() != baseline_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(relay_.openDescriptors(), baseline_);
        RecordProperty("witnessTicks", std::to_string(witness_->ticks()));
        RecordProperty("longestWitnessGapMs", std::to_string(witness_->longestGapMs()));
    }

    RelayProcess relay_{relayOptions};
    std::unique_ptr<WitnessMatch> witness_;
    std::size_t baseline_ = 0;
};

struct Attack {
    const char* name;
    int clients;  ///< connections the attack opens (hostile ones and partners)
    std::function<void(std::uint16_t port)> run;
    const char* logged;  ///< part of the hostile client's drop line
};

/// The hostile client and a partner play a match; the hostile one misbehaves at the first
/// "GoOn" with `misbehave`, the partner must hear "___" once and go on alone.
void inMatch(std::uint16_t port, const std::function<void(TestClient&)>& misbehave) {
    TestClient hostile(port), partner(port);
    hostile.setup();
    partner.setup();
    ASSERT_EQ(hostile.receiveTick(), std::vector<std::string>{"GoOn"});
    ASSERT_EQ(partner.receiveTick(), std::vector<std::string>{"GoOn"});
    misbehave(hostile);
    partner.trySend("_r_");
    EXPECT_EQ(partner.receiveTick(), (std::vector<std::string>{"0", "___", "GoOn"}));
    for (int tick = 0; tick < 5; ++tick) {
        partner.trySend("j__");
        EXPECT_EQ(partner.receiveTick(), std::vector<std::string>{"GoOn"});
    }
    EXPECT_TRUE(hostile.connectionGone());
}

/// A loopback address other than the relay's own: 127.0.0.2 and on.
std::string fromAddress(int i) {
    return "127.0.0." + std::to_string(2 + i);
}

std::string garbage(std::size_t n) {
    std::mt19937 bytes(5);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(bytes() & 0xFF));
    out[0] = '\x06';  // looks like the length of "count?", but is not
    return out;
}

const Attack attacks[] = {
    {"GarbageBytes", 1,
     [](std::uint16_t port) {
         TestClient p(port);
         p.trySendRaw(garbage(600));
         EXPECT_TRUE(p.connectionGone());
     },
     "protocol break: expected \"count?\""},
    {"LengthByteAndSilence", 1,
     [](std::uint16_t port) {
         TestClient p(port);
         p.trySendRaw("\x20");
         EXPECT_TRUE(p.connectionGone(5s));
     },
     "setup not finished within 1500 ms"},
    {"SecondQuestionFirst", 1,
     [](std::uint16_t port) {
         TestClient p(port);
         p.trySend("me?");
         EXPECT_TRUE(p.connectionGone());
     },
     "expected \"count?\", got \"me?\""},
    {"ConfigBeforeSeed", 1,
     [](std::uint16_t port) {
         TestClient p(port);
         p.trySend("count?");
         p.trySend("me?");
         p.trySend("config?");
         EXPECT_TRUE(p.connectionGone());
     },
     "expected \"seed?\", got \"config?\""},
    {"OkTwice", 1,
     [](std::uint16_t port) {
         TestClient p(port);
         p.setup();
         p.trySend("ok");
         EXPECT_TRUE(p.connectionGone());
     },
     "\"ok\" while waiting for the match to start"},
    {"CommandOf0Bytes", 2,
     [](std::uint16_t port) { inMatch(port, [](TestClient& p) { p.trySend(""); }); },
     "command \"\" is not 3 bytes"},
    {"CommandOf2Bytes", 2,
     [](std::uint16_t port) { inMatch(port, [](TestClient& p) { p.trySend("j_"); }); },
     "command \"j_\" is not 3 bytes"},
    {"CommandOf200Bytes", 2,
     [](std::uint16_t port) {
         inMatch(port, [](TestClient& p) { p.trySend(std::string(200, 'j')); });
     },
     "is not 3 bytes"},
    {"QuestionDuringPlay", 2,
     [](std::uint16_t port) { inMatch(port, [](TestClient& p) { p.trySend("seed?"); }); },
     "command \"seed?\" is not 3 bytes"},
    {"NeverReadsWhileTheOthersPlay", 2,
     [](std::uint16_t port) {
         // Asks everything at once and never reads an answer or a tick.
         TestClient hostile(port, 4096), partner(port);
         std::string questions;
         for (const char* q : {"count?", "me?", "seed?", "config?", "ok"})
             frame::appendFrame(questions, q);
         hostile.trySendRaw(questions);
         partner.setup();
         ASSERT_EQ(partner.receiveTick(), std::vector<std::string>{"GoOn"});
         partner.trySend("_r_");
         EXPECT_EQ(partner.receiveTick(4s), (std::vector<std::string>{"0", "___", "GoOn"}));
         partner.trySend("___");
         EXPECT_EQ(partner.receiveTick(), std::vector<std::string>{"GoOn"});
     },
     "no command within 1500 ms after GoOn"},
};

class HostileClientTest : public RelayUnderAttack, public ::testing::WithParamInterface<Attack> {};

TEST_P(HostileClientTest, OnlyTheAttackerIsDroppedAndFreed) {
    GetParam().run(relay_.port());
    expectRecovered(static_cast<std::size_t>(GetParam().clients));
    for (const auto& line : relay_.logLines("(client 3)"))
        EXPECT_NE(line.find(GetParam().logged), std::string::npos) << line;
    if (GetParam().clients == 2) {
        // The partner left when the attack ended; its match ended with it.
        EXPECT_TRUE(relay_.waitForLines("match 2 ended", 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileClientTest, ::testing::ValuesIn(attacks),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaves at every step of setup: right after connecting, inside a message, after each
// question, after "ok"; half of them with a reset instead of a close.
TEST_F(RelayUnderAttack, TwoThousandConnectionsDroppedAtEveryStepOfSetup) {
    const char* questions[] = {"count?", "me?", "seed?", "config?", "ok"};
    constexpr int connections = 2000;
    for (int i = 0; i < connections; ++i) {
        TestClient p(relay_.port());
        int step = i % 7;
        for (int q = 0; q < step && q < 5; ++q) {
            p.trySend(questions[q]);
            if (q < 4) p.receive();  // the answer (the configuration's first piece)
        }
        if (step == 6)
            p.trySendRaw(
                "\x06"
                "cou");  // inside the first question
        if (i % 2) p.reset();
    }
    expectRecovered(connections);
}

TEST_F(RelayUnderAttack, TenThousandConnectAndDropCyclesLeaveTheDescriptorCountAsItWas) {
    constexpr int cycles = 10000;
    for (int i = 0; i < cycles; ++i) {
        TestClient p(relay_.port());
        if (i % 3 == 1) p.trySend("count?");
        if (i % 2) p.reset();
    }
    expectRecovered(cycles);
    RecordProperty("descriptorsBefore", std::to_string(baseline_));
    RecordProperty("descriptorsAfter", std::to_string(relay_.openDescriptors()));
}

// The spectator port under attack while the witness plays and one spectator watches it: every
// attacker is refused or dropped with its own log line, the watcher's stream stays whole and
// live, and the descriptors go back to where they were.
class SpectatorPortUnderAttack : public RelayUnderAttack {
  protected:
    void SetUp() override {
        RelayUnderAttack::SetUp();
        port_ = relay::test::spectatorPortOf(relay_);
        ASSERT_NE(port_, 0);
        watcher_ = std::make_unique<SpectatorClient>(port_);
        watcher_->list();
        watcher_->send("watch 1\n");
        baseline_ = relay_.openDescriptors();
    }
    /// The watcher still follows the witness: its tick lines come in order, without a gap, and
    /// reach the tick the witness had played when this was called. Waited for with a generous
    /// deadline: on a loaded machine the live lines may come late, and a fixed margin between
    /// the two moving counts fails there.
    void expectWatcherFollows() {
        const long target = witness_->ticks();
        const std::regex tick("^tick ([0-9]+) ");
        long last = 0;
        std::size_t scanned = 0;  // whole lines of the stream looked at so far
        auto until = std::chrono::steady_clock::now() + 60s;
        while (last < target && std::chrono::steady_clock::now() < until &&
               !watcher_->closedByRelay()) {
            std::string text = watcher_->available(200ms);
            for (auto end = text.find('\n', scanned); end != std::string::npos;
                 end = text.find('\n', scanned)) {
                std::string line = text.substr(scanned, end - scanned);
                scanned = end + 1;
                std::smatch m;
                if (!std::regex_search(line, m, tick)) continue;
                long number = std::stol(m[1]);
                ASSERT_EQ(number, last + 1);
                last = number;
            }
        }
        EXPECT_GE(last, target) << "the watcher fell behind the witness";
        EXPECT_FALSE(watcher_->closedByRelay());
    }
    /// `count` connections each got `answer` and were closed.
    static void expectRefused(std::vector<std::unique_ptr<SpectatorClient>>& attackers,
                              const std::string& answer) {
        for (auto& a : attackers) {
            a->list();
            EXPECT_EQ(a->rest(15s), answer);
            EXPECT_TRUE(a->closedByRelay());
        }
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<SpectatorClient> watcher_;
};

TEST_F(SpectatorPortUnderAttack, GarbageAndOverLongLinesAreRefusedWithALine) {
    std::vector<std::unique_ptr<SpectatorClient>> garbageSenders, longLines, secondLines;
    // From an address of their own each three, so that none makes room for another.
    for (int i = 0; i < 20; ++i) {
        const std::string from = fromAddress(i);
        garbageSenders.push_back(std::make_unique<SpectatorClient>(port_, 0, from.c_str()));
        garbageSenders.back()->send(garbage(600));
        longLines.push_back(std::make_unique<SpectatorClient>(port_, 0, from.c_str()));
        longLines.back()->send(std::string(33, 'w'));
        secondLines.push_back(std::make_unique<SpectatorClient>(port_, 0, from.c_str()));
        secondLines.back()->send("watch 1\nwatch 1\n");
    }
    bool lineEnd = garbage(600).substr(0, 32).find('\n') != std::string::npos;
    expectRefused(garbageSenders,
                  lineEnd ? "refused not \"watch N\"\n" : "refused request longer than 32 bytes\n");
    expectRefused(longLines, "refused request longer than 32 bytes\n");
    expectRefused(secondLines, "refused more than one request\n");
    // The log is written on a thread of its own: its lines are waited for.
    EXPECT_TRUE(relay_.waitForLines("refused: ", 60));
    EXPECT_EQ(relay_.logLines("refused: ").size(), 60u);
    expectRecovered(0);
    expectWatcherFollows();
}

TEST_F(SpectatorPortUnderAttack, SilentConnectionsAreClosedAfterTenSeconds) {
    std::vector<std::unique_ptr<SpectatorClient>> silent;
    // Fifteen an address: within the limit of connections one address may have waiting.
    for (int i = 0; i < 100; ++i)
        silent.push_back(std::make_unique<SpectatorClient>(port_, 0, fromAddress(i / 15).c_str()));
    auto start = std::chrono::steady_clock::now();
    expectRefused(silent, "refused no request within 10 s\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    expectRecovered(0);
    expectWatcherFollows();
}

TEST_F(SpectatorPortUnderAttack, FloodsOfConnectionsPastTheLimitAndDroppedAtEveryStep) {
    // 250 watchers held open at once: 199 fit beside the watcher, the rest are refused at once
    // (none of them silent, so none makes room for another).
    std::vector<std::unique_ptr<SpectatorClient>> held;
    int refused = 0;
    for (int i = 0; i < 250; ++i) {
        held.push_back(std::make_unique<SpectatorClient>(port_));
        SpectatorClient& h = *held.back();
        std::string list = h.list();
        if (list == "brallo-spectate 1\nrefused too many spectators\n") {
            ++refused;
            EXPECT_EQ(h.rest(5s), "");
            EXPECT_TRUE(h.closedByRelay());
            continue;
        }
        EXPECT_NE(list.find("matches 1\n"), std::string::npos) << list;
        h.send("watch 1\n");
        // Watching before the next one comes (the watcher of the fixture is the first).
        ASSERT_TRUE(relay_.waitForLines("watches match 1", static_cast<std::size_t>(i + 2 - refused)));
    }
    EXPECT_EQ(refused, 51);
    held.clear();
    // Then 2,000 that leave at every step: at once, inside the request, after it; half of them
    // with a reset.
    for (int i = 0; i < 2000; ++i) {
        SpectatorClient s(port_);
        if (i % 3 == 1) s.send("watc");
        if (i % 3 == 2) s.send("watch 1\n");
        if (i % 2) s.reset();
    }
    expectRecovered(0);
    expectWatcherFollows();
    SpectatorClient after(port_);
    EXPECT_NE(after.list().find("matches 1\n"), std::string::npos) << "the limit is free again";
}

}  // namespace
}  // namespace brallo::hostile
