// The people of a fast match end to end: named bots on the real relay, one of them chatting, show
// their names and chat in the others' logs, in /status and in the record; against a scripted
// relay the bot sends its name before its setup and logs what a relay of version 2 tells it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "brallo/record/record.h"
#include "data_folder.h"
#include "fast_bots.h"
#include "harness.h"
#include "http_get.h"
#include "server.h"

namespace brallo::e2e {
namespace {

TEST(FastPeople, ThreeNamedPlayersOneChattingReachLogsStatusAndRecord) {
    ScratchDir dir;
    Relay relay(dir, 3, 16, 4242, "", {"--http", "127.0.0.1:0"});
    std::smatch m;
    const std::string started = relay.log();
    ASSERT_TRUE(std::regex_search(started, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)")))
        << started;
    const auto http = static_cast<std::uint16_t>(std::stoi(m[1]));
    const std::vector<std::vector<std::string>> args = {
        {"--name", "alice"},
        {"--name", "Big Bob", "--say", "good game", "--say", "one more? \xE2\x9C\x93"},
        {}};  // the login name
    std::vector<std::unique_ptr<Process>> bots;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::vector<std::string> full = {relay.address(), "--idle", "--ticks", "400"};
        full.insert(full.end(), args[i].begin(), args[i].end());
        bots.push_back(fastBot(dir, "bot" + std::to_string(i), full, {"USER=c\x01rol\xC3\xA9"}));
        const std::string joined = "as player " + std::to_string(i);
        ASSERT_TRUE(waitUntil([&] { return relay.log().find(joined) != std::string::npos; }, 10s));
    }
    ASSERT_TRUE(relay.waitForLines("says \"one more?", 1, 30s)) << relay.log();
    // The snapshot is four times a second.
    std::this_thread::sleep_for(600ms);
    support::HttpReply status = support::httpGet(http, "/status");
    ASSERT_EQ(status.code, 200) << status.head;
    auto doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["chatLines"], 2);
    ASSERT_EQ(doc["matches"].size(), 1u) << status.body;
    const auto& players = doc["matches"][0]["players"];
    ASSERT_EQ(players.size(), 3u) << status.body;
    EXPECT_EQ(players[0]["name"], "alice");
    EXPECT_EQ(players[1]["name"], "Big Bob");
    EXPECT_EQ(players[2]["name"], "crol");  // the login name made valid
    for (auto& b : bots) ASSERT_EQ(b->wait(60s), std::optional<int>(0)) << b->err();
    ASSERT_TRUE(relay.waitForLines("summary:", 1)) << relay.log();

    // Every bot heard the names and both lines (escaped in its log).
    for (auto& b : bots) {
        EXPECT_NE(b->err().find("Names: 0 \"alice\", 1 \"Big Bob\", 2 \"crol\""), std::string::npos)
            << b->err();
        EXPECT_NE(b->err().find("Chat from player 1 (Big Bob): \"good game\""), std::string::npos)
            << b->err();
        EXPECT_NE(b->err().find("Chat from player 1 (Big Bob): \"one more? \\xE2\\x9C\\x93\""),
                  std::string::npos)
            << b->err();
    }
    // The relay's log names them and never holds the line's raw bytes.
    EXPECT_NE(relay.log().find("player 1 \"Big Bob\" (client"), std::string::npos) << relay.log();
    EXPECT_EQ(relay.log().find("\xE2\x9C\x93"), std::string::npos);

    std::ifstream in(relay.recordFile(), std::ios::binary);
    const record::Recording record = record::readRecording(in);
    EXPECT_EQ(record.version, record::recordVersionPeople);
    EXPECT_EQ(record.names, (std::vector<std::string>{"alice", "Big Bob", "crol"}));
    ASSERT_EQ(record.chat.size(), 2u);
    EXPECT_EQ(record.chat[0].player, 1);
    EXPECT_EQ(record.chat[0].text, "good game");
    EXPECT_EQ(record.chat[1].text, "one more? \xE2\x9C\x93");
    EXPECT_LT(record.chat[0].tick, record.chat[1].tick);
    EXPECT_EQ(record.ticks.size(), 400u);
}

const std::vector<std::string> config = {"mode m\nmap map1\n"};

TEST(FastPeople, BotNamesItselfToARelayOfVersionTwoAndLogsWhatItHears) {
    ScratchDir dir;
    support::ScriptedServer server;
    auto b = fastBot(dir, "bot",
                     {"127.0.0.1:" + std::to_string(server.port()), "--idle", "--ticks", "80",
                      "--name", "zed", "--say", "hi there"});
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.receive(), std::optional<std::string>("fast? 2"));
    server.send("fast 2 16");
    EXPECT_EQ(server.receive(), std::optional<std::string>("name zed"));
    ASSERT_TRUE(server.serveSetup("2", "1", "7", config));
    server.send("mode fast");
    server.send("n0 ann");
    server.send("n1 zed");
    std::vector<std::string> received;
    for (int t = 1; t <= 80; ++t) {
        if (t == 5) server.send("m0 hello \xF0\x9F\x91\x8B");
        if (t == 6) server.send("r0 42");
        server.send("t" + std::to_string(t) + " -");
        std::this_thread::sleep_for(16ms);
        while (auto message = server.receive(0ms)) {
            // Pings are answered, so that the bot has a round trip to report.
            if (message->starts_with('p')) server.send("q" + message->substr(1));
            received.push_back(*message);
        }
    }
    ASSERT_EQ(b->wait(10s), std::optional<int>(0)) << b->err();
    while (auto message = server.receive(500ms)) received.push_back(*message);
    EXPECT_NE(b->err().find("Names: 0 \"ann\", 1 \"zed\""), std::string::npos) << b->err();
    EXPECT_NE(b->err().find("Chat from player 0 (ann): \"hello \\xF0\\x9F\\x91\\x8B\""),
              std::string::npos)
        << b->err();
    // Its line, said a second in, and its round trip reports.
    EXPECT_EQ(std::count(received.begin(), received.end(), "mhi there"), 1) << received.size();
    std::string pings;
    for (const std::string& s : received)
        if (s[0] == 'p' || s[0] == 'r') pings += s + " ";
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const std::string& s) {
        return std::regex_match(s, std::regex("r[0-9]+"));
    })) << pings;
}

TEST(FastPeople, BotOfVersionTwoPlaysARelayOfVersionOneWithoutNames) {
    ScratchDir dir;
    support::ScriptedServer server;
    auto b = fastBot(dir, "bot",
                     {"127.0.0.1:" + std::to_string(server.port()), "--idle", "--ticks", "20",
                      "--name", "zed", "--say", "hi"});
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.receive(), std::optional<std::string>("fast? 2"));
    server.send("fast 1 16");
    // The setup follows at once: no name for a relay of version 1.
    ASSERT_TRUE(server.serveSetup("2", "1", "7", config));
    server.send("mode fast");
    std::vector<std::string> received;
    for (int t = 1; t <= 80; ++t) {
        server.send("t" + std::to_string(t) + " -");
        std::this_thread::sleep_for(16ms);
        while (auto message = server.receive(0ms)) received.push_back(*message);
    }
    ASSERT_EQ(b->wait(10s), std::optional<int>(0)) << b->err();
    for (const std::string& message : received) {
        EXPECT_TRUE(message[0] == 'c' || message[0] == 'd' || message[0] == 'p') << message;
    }
}

}  // namespace
}  // namespace brallo::e2e
