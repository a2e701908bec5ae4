// The relay's lobby from memory: places are taken by ready clients only, a client that never
// finishes its setup strands nobody and starves nobody, clients whose place was taken first play
// on with their number and seed, and each address has a limited number of setups at once.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framed.h"
#include "relay/core/relay.h"

namespace brallo::relay {
namespace {

using namespace std::chrono_literals;

using support::framed;

class Lobby : public testing::Test {
  protected:
    explicit Lobby(std::int32_t players = 2, std::size_t setupLimit = 0)
        : relay_(settings(players, setupLimit),
                 [this](const std::string& line) { log_.push_back(line); }) {}

    static RelaySettings settings(std::int32_t players, std::size_t setupLimit) {
        RelaySettings s;
        s.players = players;
        s.configs = ConfigSet::blind("map map1\n");
        s.timeout = 10s;
        s.setupLimit = setupLimit;
        return s;
    }

    ClientId connect(std::string_view peer = {}) {
        ClientId id = relay_.connect(now_, peer);
        collect();
        return id;
    }
    void say(ClientId id, std::initializer_list<std::string_view> messages) {
        relay_.receive(id, framed(messages), now_);
        collect();
    }
    void setup(ClientId id) { say(id, {"count?", "me?", "seed?", "config?", "ok"}); }

    /// The messages each client was sent so far, decoded.
    std::vector<std::string>& messages(ClientId id) { return received_[id]; }
    bool closed(ClientId id) { return closed_.count(id) > 0; }
    bool started(ClientId id) {
        auto& m = messages(id);
        return std::find(m.begin(), m.end(), "GoOn") != m.end();
    }
    /// The answers to "me?" and "seed?" (the second and third messages).
    std::string number(ClientId id) { return messages(id).at(1); }
    std::string seed(ClientId id) { return messages(id).at(2); }

    void collect() {
        for (auto& out : relay_.takeOutgoing()) {
            frame::FrameDecoder decoder;
            decoder.feed(out.bytes);
            while (auto m = decoder.next()) received_[out.client].push_back(*m);
            if (out.close) closed_.insert(out.client);
        }
    }
    void pass(std::chrono::milliseconds span) {
        now_ += span;
        relay_.advance(now_);
        collect();
    }
    void leave(ClientId id) {
        relay_.drop(id, "disconnected", now_);
        collect();
    }

    std::vector<std::string> log_;
    Relay relay_;
    Clock::time_point now_{};
    std::map<ClientId, std::vector<std::string>> received_;
    std::set<ClientId> closed_;
};

// A client joins between two ready ones and leaves before finishing: the two play, at once.
TEST_F(Lobby, AClientThatNeverFinishesStrandsNobody) {
    ClientId a = connect();
    setup(a);
    ClientId x = connect();
    say(x, {"count?", "me?"});
    ClientId b = connect();
    setup(b);
    leave(x);
    EXPECT_TRUE(started(a));
    EXPECT_TRUE(started(b));
    EXPECT_NE(number(a), number(b));
    EXPECT_EQ(seed(a), seed(b));
    EXPECT_EQ(relay_.clientCount(), 2u);
}

// Connections that never say a word, opened without end, hold no place at all.
TEST_F(Lobby, SilentConnectionsHoldNoPlace) {
    std::vector<ClientId> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(connect());
    ClientId a = connect();
    for (int i = 0; i < 20; ++i) silent.push_back(connect());
    ClientId b = connect();
    setup(a);
    setup(b);
    EXPECT_TRUE(started(a));
    EXPECT_TRUE(started(b));
    EXPECT_EQ(relay_.matchCount(), 1u);
}

// Connections that ask for a number and then stall, a new one every 200 ms, each dropped after
// the timeout: ready clients coming in between still play, together.
TEST_F(Lobby, ClaimsThatStallStarveNobody) {
    std::vector<ClientId> ready;
    for (int round = 0; round < 200; ++round) {
        ClientId staller = connect();
        say(staller, {"count?", "me?"});
        if (round % 25 == 10) {
            ClientId c = connect();
            setup(c);
            ready.push_back(c);
        }
        pass(200ms);
    }
    ASSERT_EQ(ready.size(), 8u);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_TRUE(started(ready[i])) << "ready client " << i;
            EXPECT_TRUE(started(ready[i - 1])) << "ready client " << i - 1;
        }
    }
}

// A number claimed just now is not handed out again: the next client's answer waits until the
// claim is settled, then gets a number of its own.
TEST_F(Lobby, ClientsThatAreQuickAboutTheirSetupNeverShareANumber) {
    ClientId a = connect();
    setup(a);  // player 0, ready
    ClientId c1 = connect();
    say(c1, {"count?", "me?"});
    ClientId c2 = connect();
    say(c2, {"count?", "me?", "seed?", "config?", "ok"});
    EXPECT_EQ(messages(c2), std::vector<std::string>{"2"}) << "the answer to \"me?\" waits";
    pass(100ms);
    say(c1, {"seed?", "config?", "ok"});
    EXPECT_TRUE(started(a));
    EXPECT_TRUE(started(c1));
    ASSERT_GE(messages(c2).size(), 2u);
    EXPECT_EQ(number(c2), "0") << "a match of its own, whose first player it is";
    EXPECT_FALSE(started(c2));
}

// A claim that is not settled within claimKept no longer keeps the number: a ready client waits
// no longer than that for a partner, and a match never waits for the slow claimant.
TEST_F(Lobby, AStalledClaimHoldsUpAReadyClientForClaimKeptAtMost) {
    ClientId a = connect();
    setup(a);
    ClientId stalled = connect();
    say(stalled, {"count?", "me?"});
    ClientId b = connect();
    setup(b);
    EXPECT_FALSE(started(b));
    pass(claimKept - 1ms);
    EXPECT_FALSE(started(b));
    pass(1ms);
    EXPECT_TRUE(started(a));
    EXPECT_TRUE(started(b));
    EXPECT_EQ(number(b), number(stalled));
}

// Two clients told the same number: the first to say "ok" takes the place; the other keeps its
// number and seed and takes the same place in the next match with that seed.
TEST_F(Lobby, AClientWhosePlaceWasTakenFirstPlaysTheNextMatchWithItsSeed) {
    ClientId a = connect();
    setup(a);  // player 0, ready
    ClientId c1 = connect();
    say(c1, {"count?", "me?", "seed?"});
    pass(claimKept);  // c1 is slow: its number may go to another client too
    ClientId c2 = connect();
    say(c2, {"count?", "me?", "seed?"});
    ASSERT_EQ(number(c1), "1");
    ASSERT_EQ(number(c2), "1") << "the match with a ready client is filled first";
    say(c2, {"config?", "ok"});
    EXPECT_TRUE(started(a));
    EXPECT_TRUE(started(c2));
    EXPECT_FALSE(started(c1));
    // The next client completes c1's match: as player 0, with the same seed.
    ClientId d = connect();
    setup(d);
    EXPECT_EQ(number(d), "0");
    EXPECT_EQ(seed(d), seed(c1));
    say(c1, {"config?", "ok"});
    EXPECT_TRUE(started(c1));
    EXPECT_TRUE(started(d));
    EXPECT_EQ(relay_.matchCount(), 2u);
}

// Whatever order setups finish in, every match that starts is whole: distinct numbers, one seed,
// and only clients that said "ok".
TEST_F(Lobby, EveryStartedMatchIsMadeOfReadyClientsOnly) {
    std::vector<ClientId> clients;
    for (int i = 0; i < 12; ++i) {
        clients.push_back(connect());
        say(clients.back(), {"count?", "me?", "seed?", "config?"});
    }
    std::vector<ClientId> okOrder = {clients[5], clients[0], clients[11], clients[3],
                                     clients[7], clients[1], clients[9],  clients[2]};
    for (ClientId id : okOrder) say(id, {"ok"});
    std::map<std::string, std::set<std::string>> numbersBySeed;
    for (ClientId id : clients) {
        if (!started(id)) continue;
        EXPECT_NE(std::find(okOrder.begin(), okOrder.end(), id), okOrder.end());
        numbersBySeed[seed(id)].insert(number(id));
    }
    EXPECT_FALSE(numbersBySeed.empty());
    // Ready clients left waiting: never two with one seed and both numbers, who could play.
    std::map<std::string, std::set<std::string>> waiting;
    for (ClientId id : okOrder) {
        if (!started(id)) waiting[seed(id)].insert(number(id));
    }
    for (auto& [s, numbers] : waiting) EXPECT_LT(numbers.size(), 2u) << "seed " << s;
}

// A client whose number is held up may send the rest of its setup meanwhile, but not more.
TEST_F(Lobby, AClientWaitingForItsNumberCannotPileUpBytes) {
    ClientId a = connect();
    setup(a);
    ClientId c1 = connect();
    say(c1, {"count?", "me?"});
    ClientId c2 = connect();
    say(c2, {"count?", "me?", "seed?", "config?", "ok"});
    EXPECT_FALSE(closed(c2));
    relay_.receive(c2, std::string(2000, '\x03'), now_);
    collect();
    EXPECT_TRUE(closed(c2));
    EXPECT_NE(log_.back().find("bytes sent while waiting for its number"), std::string::npos)
        << log_.back();
}

class LimitedLobby : public Lobby {
  protected:
    LimitedLobby() : Lobby(2, 3) {}
};

// Setups that have begun count against the limit; a newcomer then is refused. (A silent
// connection would make room instead: see the next case.)
TEST_F(LimitedLobby, SetupsPerAddressAreLimitedAndFinishingOneFreesRoom) {
    auto begun = [&](std::string_view peer) {
        ClientId id = connect(peer);
        say(id, {"count?"});
        return id;
    };
    ClientId a1 = begun("192.0.2.1"), a2 = begun("192.0.2.1"), a3 = begun("192.0.2.1");
    ClientId refused = connect("192.0.2.1");
    EXPECT_TRUE(closed(refused));
    EXPECT_FALSE(closed(a3));
    EXPECT_EQ(log_.back(),
              "connection (client 4) from 192.0.2.1 refused: 3 setups from this address are "
              "unfinished");
    ClientId other = connect("198.51.100.9");
    EXPECT_FALSE(closed(other)) << "another address has its own limit";
    say(a1, {"me?", "seed?", "config?", "ok"});  // ready: no longer counts
    ClientId a4 = begun("192.0.2.1");
    EXPECT_FALSE(closed(a4));
    leave(a2);  // gone: no longer counts
    ClientId a5 = begun("192.0.2.1");
    EXPECT_FALSE(closed(a5));
    EXPECT_TRUE(closed(connect("192.0.2.1")));
    pass(10s);  // every unfinished setup timed out
    EXPECT_FALSE(closed(connect("192.0.2.1")));
    EXPECT_EQ(relay_.clientCount(), 2u) << "a1, ready, and the last connection";
}

// Connections that have sent nothing cannot keep the others from their address out: the oldest
// of them makes room for a newcomer, and one that stays silent goes after the first-byte time.
TEST_F(LimitedLobby, TheOldestSilentConnectionMakesRoomAndSilenceEndsSoon) {
    ClientId s1 = connect("192.0.2.1"), s2 = connect("192.0.2.1"), s3 = connect("192.0.2.1");
    ClientId player = connect("192.0.2.1");
    EXPECT_TRUE(closed(s1));
    EXPECT_FALSE(closed(player) || closed(s2) || closed(s3));
    EXPECT_EQ(log_.back(),
              "connection (client 1) left before the start: setup not begun: a newer connection "
              "from its address needs the place");
    say(player, {"count?"});
    pass(2s);
    EXPECT_TRUE(closed(s2) && closed(s3));
    EXPECT_FALSE(closed(player)) << "a setup that has begun has --timeout";
    EXPECT_EQ(log_.back(), "connection (client 3) left before the start: setup not begun within "
                           "2000 ms");
    EXPECT_EQ(relay_.counters().drops.at("silent"), 3u);
}

// The server names a peer with its port; the limit counts the address, whatever the port, and
// the join line names the peer as given.
TEST_F(LimitedLobby, PeersWithPortsCountByAddress) {
    struct Case {
        std::vector<std::string> peers;  ///< the first three fill the limit, the last is refused
        std::string address;             ///< as the refusal names it
    };
    const std::vector<Case> cases = {
        {{"192.0.2.1:5000", "192.0.2.1:5001", "192.0.2.1", "192.0.2.1:6000"}, "192.0.2.1"},
        {{"[2001:db8::1]:5000", "2001:db8::1", "[2001:db8::1]:5001", "[2001:db8::1]:7"},
         "2001:db8::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<ClientId> kept;
        for (std::size_t i = 0; i + 1 < c.peers.size(); ++i) {
            kept.push_back(connect(c.peers[i]));
            say(kept.back(), {"count?"});  // begun: not silent, so it holds its place
        }
        ClientId refused = connect(c.peers.back());
        EXPECT_TRUE(closed(refused));
        EXPECT_NE(log_.back().find(") from " + c.address + " refused: 3 setups"), std::string::npos)
            << log_.back();
        say(kept[0], {"me?"});
        EXPECT_NE(log_.back().find(" from " + c.peers[0]), std::string::npos) << log_.back();
        for (ClientId id : kept) leave(id);
    }
    EXPECT_FALSE(closed(connect("198.51.100.9:5000"))) << "another address has its own limit";
}

TEST_F(Lobby, LeavingLogsOneLineNamingTheClient) {
    ClientId silent = connect();
    leave(silent);
    EXPECT_EQ(log_.back(), "connection (client 1) left before the start: disconnected");
    ClientId numbered = connect();
    say(numbered, {"count?", "me?"});
    leave(numbered);
    EXPECT_EQ(log_[log_.size() - 2],
              "match 1: player 0 (client 2) left before the start, number freed: disconnected");
    EXPECT_EQ(log_.back(), "match 1 closed before the start");
    EXPECT_EQ(relay_.matchCount(), 0u);
    EXPECT_FALSE(relay_.nextDeadline());
}

}  // namespace
}  // namespace brallo::relay
