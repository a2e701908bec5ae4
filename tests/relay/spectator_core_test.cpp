// Spectators of the relay core, from memory with made-up times: the list, the request and its
// refusals, the record text of a match byte for byte (joined at the start, late, through a
// spilled history, held back by a delay), a history that cannot be spilled, and the drops of
// spectators that stall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "framed.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;

using support::framed;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A spill store that refuses every write, as a full disk does.
class FullDisk final : public SpillStore {
  public:
    std::string write(std::uint64_t, std::string_view) override {
        return "No space left on device";
    }
    std::string read(std::uint64_t, std::size_t, char*) const override { return "nothing there"; }
};

class RelaySpectators : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("relay-spectators-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settings_.players = 3;
        settings_.seed = 9;
        auto readMap = [](const std::string&) {
            return std::string("b:0|400|800|20\r\nb:0|0|20|400\r\nb:780|0|20|400\r\n");
        };
        settings_.configs = std::make_shared<const ConfigSet>(
            std::vector<MatchConfig>{checkConfig("test", "map flat\nwinPoints 2\n", 3, readMap)});
        settings_.tick = 0ms;
        settings_.fillBotsAfter = 0ms;
        settings_.recordDir = dir_.string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A match of one network client and two in-process bots, started.
    void start() {
        relay_ =
            std::make_unique<Relay>(settings_, [this](const std::string& l) { log_.push_back(l); });
        player_ = relay_->connect(now_);
        relay_->receive(player_, framed({"count?", "me?", "seed?", "config?", "ok"}), now_);
        pump();
        ASSERT_TRUE(logged("match 1 started"));
    }
    void play(int ticks) {
        static const char* moves[] = {"_r_", "jrs", "__s", "_l_", "c_s"};
        for (int i = 0; i < ticks; ++i) {
            relay_->receive(player_, framed({moves[played_++ % 5]}), now_);
            pump();
        }
    }
    void endMatch() {
        relay_->drop(player_, "disconnected", now_);
        pump();
    }
    ClientId spectator() {
        ClientId id = relay_->connectSpectator(now_, "test");
        pump();
        return id;
    }
    void send(ClientId id, std::string_view bytes) {
        relay_->receiveSpectator(id, bytes, now_);
        pump();
    }
    // The transport: spectators read whatever comes at once (unless stalled), so every pull is
    // answered with a drain.
    void pump() {
        std::deque<ClientId> drains;
        while (true) {
            for (auto& out : relay_->takeOutgoing()) {
                if (!relay_->isSpectator(out.client) && !closed_.count(out.client) &&
                    !received_.count(out.client) && !out.spectator)
                    continue;  // the player's bytes
                received_[out.client] += out.bytes;
                if (out.close) closed_.insert(out.client);
                if (out.pull && !stalled_.count(out.client)) drains.push_back(out.client);
            }
            if (drains.empty()) return;
            ClientId id = drains.front();
            drains.pop_front();
            ++pulls_;
            relay_->spectatorDrained(id, now_);
        }
    }
    bool logged(const std::string& text) const {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    }
    std::string record() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            return readFile(entry.path());
        return {};
    }
    // What a spectator got after the list.
    std::string stream(ClientId id) {
        const std::string& all = received_[id];
        std::size_t at = all.find("\nmatches ");
        return at == std::string::npos ? std::string() : all.substr(all.find('\n', at + 1) + 1);
    }

    RelaySettings settings_;
    std::filesystem::path dir_;
    std::unique_ptr<Relay> relay_;
    std::vector<std::string> log_;
    ClientId player_ = 0;
    int played_ = 0;
    Clock::time_point now_{};
    std::map<ClientId, std::string> received_;
    std::set<ClientId> closed_;
    std::set<ClientId> stalled_;
    int pulls_ = 0;
};

TEST_F(RelaySpectators, AWatcherFromTheStartGetsTheRecordFileAndThenTheConnectionEnds) {
    start();
    ClientId s = spectator();
    EXPECT_EQ(received_[s],
              "brallo-spectate 1\nmatch 1 map flat players 3 tick 0 points 0 0 0\n"
              "matches 1\n");
    send(s, "watch 1\n");
    play(120);
    EXPECT_FALSE(closed_.count(s));
    EXPECT_EQ(relay_->matchViews().front().spectators, 1u);
    endMatch();
    ASSERT_TRUE(closed_.count(s));
    std::string file = record();
    EXPECT_NE(file.find("digest 100 "), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 8), "end 120\n");
    EXPECT_EQ(stream(s), file);
    EXPECT_EQ(relay_->spectatorCount(), 0u);
    EXPECT_TRUE(logged("spectator " + std::to_string(s) + " (test) saw match 1 to its end"));
}

TEST_F(RelaySpectators, LateWatchersCatchUpThroughASpilledHistoryInPieces) {
    settings_.spectators.history = {256, 64};
    settings_.spectators.chunk = 100;
    start();
    play(300);
    ClientId early = spectator();
    std::string list = received_[early];
    EXPECT_NE(list.find("match 1 map flat players 3 tick 300 points"), std::string::npos) << list;
    send(early, "watch 1\n");
    int pullsBefore = pulls_;
    play(40);
    // One joins with its socket full: it gets one piece and waits for its drain.
    ClientId slow = spectator();
    stalled_.insert(slow);
    send(slow, "watch 1\n");
    EXPECT_EQ(stream(slow).size(), 100u);
    play(60);
    stalled_.clear();
    relay_->spectatorDrained(slow, now_);
    pump();
    endMatch();
    std::string file = record();
    EXPECT_GT(file.size(), 4000u);
    EXPECT_GT(pulls_ - pullsBefore, 40) << "caught up in pieces";
    EXPECT_EQ(stream(early), file);
    EXPECT_EQ(stream(slow), file);
    EXPECT_TRUE(closed_.count(early) && closed_.count(slow));
}

TEST_F(RelaySpectators, TheDelayHoldsTicksBackUntilTheEnd) {
    settings_.spectators.delayTicks = 10;
    settings_.spectators.liveEvery = 1;
    start();
    ClientId s = spectator();
    send(s, "watch 1\n");
    play(25);
    std::string seen = stream(s);
    EXPECT_NE(seen.find("\ntick 15 "), std::string::npos);
    EXPECT_EQ(seen.find("\ntick 16 "), std::string::npos) << seen;
    ClientId late = spectator();
    EXPECT_NE(received_[late].find("match 1 map flat players 3 tick 15 points"), std::string::npos);
    send(late, "watch 1\n");
    EXPECT_EQ(stream(late), seen);
    play(1);
    EXPECT_NE(stream(s).find("\ntick 16 "), std::string::npos);
    EXPECT_EQ(stream(s).find("\ntick 17 "), std::string::npos);
    // The end lets the held-back ticks go.
    endMatch();
    EXPECT_EQ(stream(s), record());
    EXPECT_EQ(stream(late), record());
}

TEST_F(RelaySpectators, LiveLinesGoOutInBatchesOfTicks) {
    settings_.spectators.liveEvery = 4;
    start();
    ClientId s = spectator();
    send(s, "watch 1\n");
    play(7);
    EXPECT_NE(stream(s).find("\ntick 4 "), std::string::npos);
    EXPECT_EQ(stream(s).find("\ntick 5 "), std::string::npos);
    // One that catches up between two batches gets no line twice.
    ClientId between = spectator();
    send(between, "watch 1\n");
    play(1);
    EXPECT_NE(stream(s).find("\ntick 8 "), std::string::npos);
    EXPECT_EQ(stream(between), stream(s));
    endMatch();
    EXPECT_EQ(stream(s), record());
    EXPECT_EQ(stream(between), record());
}

TEST_F(RelaySpectators, RequestsOtherThanOneWatchOfARunningMatchAreRefused) {
    settings_.spectators.limit = 40;
    start();
    struct Case {
        std::string sent;
        std::string answer;  ///< after the list; empty: closed without a word
    };
    const Case cases[] = {
        {"watch 7\n", "refused no match 7\n"},
        {"watch 0\n", "refused no match 0\n"},
        {"watch 01\n", "refused not \"watch N\"\n"},
        {"watch  1\n", "refused not \"watch N\"\n"},
        {"watch 1 \n", "refused not \"watch N\"\n"},
        {"watch 1\r\n", "refused not \"watch N\"\n"},
        {"WATCH 1\n", "refused not \"watch N\"\n"},
        {"watch -1\n", "refused not \"watch N\"\n"},
        {"watch 18446744073709551616\n", "refused not \"watch N\"\n"},
        {"\n", "refused not \"watch N\"\n"},
        {std::string("watch \0\n", 8), "refused not \"watch N\"\n"},
        {"GET / HTTP/1.1\r\n", "refused not \"watch N\"\n"},
        {"watch 100000000000000000000000000", "refused request longer than 32 bytes\n"},
        {std::string(5000, 'x'), "refused request longer than 32 bytes\n"},
    };
    for (const Case& c : cases) {
        ClientId s = spectator();
        // Byte by byte and all at once.
        for (bool split : {false, true}) {
            if (split) {
                s = spectator();
                for (char b : c.sent) send(s, std::string_view(&b, 1));
            } else {
                send(s, c.sent);
            }
            EXPECT_EQ(stream(s), c.answer) << c.sent << (split ? " byte by byte" : "");
            EXPECT_TRUE(closed_.count(s)) << c.sent;
        }
    }
    // A second line ends the connection: with the first in one piece, before anything is sent.
    ClientId twice = spectator();
    send(twice, "watch 1\nwatch 1\n");
    EXPECT_EQ(stream(twice), "refused more than one request\n");
    EXPECT_TRUE(closed_.count(twice));
    // After a good request, at once.
    ClientId s = spectator();
    send(s, "watch 1\n");
    EXPECT_FALSE(closed_.count(s));
    send(s, "x");
    EXPECT_TRUE(closed_.count(s));
    EXPECT_TRUE(logged("dropped: more than one request"));
    EXPECT_EQ(relay_->spectatorCount(), 0u);
    play(3);  // the match plays on
    EXPECT_EQ(relay_->matchViews().front().tick, 4);
}

TEST_F(RelaySpectators, SilenceAndStallsEndWithinTheirLimitsAndTheLimitHolds) {
    settings_.spectators.limit = 2;
    settings_.spectators.stall = 3s;
    settings_.spectators.chunk = 100;
    start();
    play(50);
    ClientId silent = spectator();
    send(silent, "wat");  // begun, never finished: not silent, so it keeps its place
    ClientId stuck = spectator();
    stalled_.insert(stuck);
    send(stuck, "watch 1\n");
    // Both places are taken by connections that have sent something: one more is refused.
    ClientId over = spectator();
    EXPECT_EQ(received_[over], "brallo-spectate 1\nrefused too many spectators\n");
    EXPECT_TRUE(closed_.count(over));
    EXPECT_EQ(relay_->nextDeadline(), now_ + 3s);
    now_ += 3s;
    relay_->advance(now_);
    pump();
    EXPECT_TRUE(closed_.count(stuck));
    EXPECT_TRUE(logged("dropped: its connection took nothing for 3 s"));
    EXPECT_FALSE(closed_.count(silent));
    now_ += 7s;
    relay_->advance(now_);
    pump();
    EXPECT_EQ(stream(silent), "refused no request within 10 s\n");
    EXPECT_TRUE(closed_.count(silent));
}

// At the limit, the oldest connection that has sent nothing goes for the newcomer, told why;
// per address as well: one address cannot keep the others out.
TEST_F(RelaySpectators, AtALimitTheOldestSilentConnectionMakesRoom) {
    settings_.spectators.limit = 3;
    settings_.spectators.perAddress = 2;
    start();
    play(5);
    auto from = [&](const char* peer) { return relay_->connectSpectator(now_, peer); };
    ClientId a1 = from("192.0.2.1:1000");
    ClientId a2 = from("192.0.2.1:1001");
    ClientId a3 = from("192.0.2.1:1002");  // over the address's limit: a1 goes
    pump();
    EXPECT_TRUE(closed_.count(a1));
    EXPECT_EQ(stream(a1), "refused a newer connection needs the place\n");
    EXPECT_FALSE(closed_.count(a2) || closed_.count(a3));
    send(a2, "w");
    send(a3, "w");
    ClientId a4 = from("192.0.2.1:1003");  // none of them silent: refused
    pump();
    EXPECT_EQ(received_[a4],
              "brallo-spectate 1\nrefused too many connections from this address\n");
    ClientId b1 = from("[2001:db8::1]:1000");
    ClientId b2 = from("[2001:db8::1]:1001");  // over the limit of 3: b1 is the oldest silent
    pump();
    EXPECT_TRUE(closed_.count(b1));
    EXPECT_FALSE(closed_.count(b2));
    EXPECT_TRUE(logged("spectator " + std::to_string(b1) +
                       " ([2001:db8::1]:1000) refused: a newer connection needs the place"));
}

TEST_F(RelaySpectators, AHistoryThatCannotSpillDropsItsSpectatorsAndTheMatchPlaysOn) {
    settings_.spectators.history = {256, 64, 1024};
    settings_.spectators.spill = [] { return std::make_unique<FullDisk>(); };
    start();
    ClientId s = spectator();
    send(s, "watch 1\n");
    play(200);
    EXPECT_TRUE(closed_.count(s));
    EXPECT_TRUE(
        logged("match 1: its history cannot be kept (cannot write the spill file: No space "
               "left on device): 1 spectators dropped, the match plays on"));
    EXPECT_EQ(relay_->matchViews().front().tick, 201);
    ClientId later = spectator();
    EXPECT_EQ(received_[later], "brallo-spectate 1\nmatches 0\n") << "a lost match is not offered";
    send(later, "watch 1\n");
    EXPECT_EQ(stream(later), "refused match 1 has no history\n");
    endMatch();
    EXPECT_NE(record().find("end 200\n"), std::string::npos) << "the record file is whole";
}

// Out of descriptors when the history must move to its file (or the disk full for a moment):
// the bytes wait in memory and the spill is tried again, so a passing shortage loses nothing.
TEST_F(RelaySpectators, AHistorySurvivesAPassingShortageOfDescriptors) {
    settings_.spectators.history = {256, 64};
    auto tries = std::make_shared<int>(0);
    settings_.spectators.spill = [tries]() -> std::unique_ptr<SpillStore> {
        if (++*tries <= 5)
            throw std::runtime_error("cannot make a temporary file in /tmp: Too many open files");
        return temporaryFileSpill();
    };
    start();
    ClientId early = spectator();
    send(early, "watch 1\n");
    play(300);
    EXPECT_GT(*tries, 5);
    EXPECT_FALSE(closed_.count(early));
    EXPECT_FALSE(logged("cannot be kept"));
    ClientId later = spectator();
    EXPECT_NE(received_[later].find("match 1 "), std::string::npos) << received_[later];
    send(later, "watch 1\n");
    endMatch();
    EXPECT_EQ(stream(early), record());
    EXPECT_EQ(stream(later), record());
}

TEST(MatchHistoryBound, ALongMatchKeepsItsMemoryBoundedAndReadsBackWhole) {
    HistoryLimits limits;  // the relay's defaults
    MatchHistory history(limits);
    std::string all;
    std::size_t most = 0;
    // An hour of a four-player match.
    for (int tick = 1; tick <= 225000; ++tick) {
        std::string line = "tick " + std::to_string(tick) + " _r_ j_s ___ %20l_\n";
        if (tick % 50 == 0) line += "digest " + std::to_string(tick) + " 0123456789abcdef\n";
        history.append(line);
        all += line;
        most = std::max(most, history.memoryBytes());
    }
    EXPECT_FALSE(history.failed()) << history.failure();
    EXPECT_EQ(history.size(), all.size());
    EXPECT_LE(most, limits.memory + limits.block);
    EXPECT_GT(history.spilledBytes(), all.size() - limits.memory - limits.block);
    std::string back;
    for (std::uint64_t at = 0; at < all.size(); at += 65536)
        ASSERT_TRUE(history.read(at, 65536, back));
    EXPECT_TRUE(back == all);
    std::string piece;
    ASSERT_TRUE(history.read(all.size() - 5000, 9000, piece));
    EXPECT_EQ(piece, all.substr(all.size() - 5000));
}

TEST(MatchHistoryBound, TheDelayCostsFourBytesAHeldBackTick) {
    MatchFeed feed(4, 1, "map m\n", 1000);
    for (int t = 0; t < 5000; ++t) {
        feed.record().tick({"_r_", "___", std::nullopt, "jls"});
        feed.tickDone();
    }
    EXPECT_EQ(feed.visibleTick(), 4000);
    EXPECT_LE(feed.memoryBytes(), HistoryLimits{}.memory + HistoryLimits{}.block + 4000 + 1000 * 4);
}

}  // namespace
}  // namespace brallo::relay
