// The real client binary against a scripted relay: the console dialogue, the setup handshake,
// the tick exchange, closing the window, and every kind of bad input from the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "data_folder.h"
#include "process.h"
#include "server.h"

namespace brallo {
namespace {

using namespace std::chrono_literals;
using support::Process;
using support::ScriptedServer;

using support::DataFolder;

// Built once and passed to every client process; AFailedSdlStartPrintsItsLineAndEnds copies it and
// appends an override.
const std::vector<std::string> headlessEnv = support::headlessClientEnv();

/// Reads lines until `line` appears; false when the output ends first.
bool skipTo(Process& client, const std::string& line) {
    while (auto l = client.readLine()) {
        if (*l == line) return true;
    }
    return false;
}

// What is typed at the client's console: loopback plus the port the scripted server listens on.
std::string address(const ScriptedServer& s) {
    return "127.0.0.1:" + std::to_string(s.port());
}

TEST(ClientTest, PrintsTheStartUpLinesInOrderAndPlaysTicks) {
    DataFolder data;
    ScriptedServer server;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    // The blanks around the address check that the client trims its answer.
    client.writeStdin("  127.0.0.1:" + std::to_string(server.port()) + " \n");

    ASSERT_TRUE(server.accept());
    // Count 3, own number 0, seed "0042". The configuration comes in five pieces, one of them
    // empty, with "map " and "map1" split across pieces, so the client must join the pieces before
    // parsing. The lines expected below then report two gold weapons and one silver.
    ASSERT_TRUE(server.serveSetup(
        "3", "0", "0042",
        {"mode m\nmap ", "map1\ngoldList {purpleBall", " fallBall}\n", "", "silverList fireBall"}));

    // The seed is echoed as "0042", keeping its leading zeros.
    std::vector<std::string> expected = {"init(29233)",
                                         "Initialized",
                                         "connect to (enter nothing for localhost)?",
                                         "127.0.0.1",
                                         "port " + std::to_string(server.port()),
                                         "",  // Connection: <handle>
                                         "Seed: 0042",
                                         "Receiving config",
                                         "New gl length: 2",
                                         "New sl length: 1",
                                         "main loop"};
    for (const std::string& line : expected) {
        auto got = client.readLine();
        ASSERT_TRUE(got) << "missing: " << line << "\n" << client.err();
        // The empty entry stands for the connection line, whose hexadecimal handle differs on each
        // run, so only its shape is matched.
        if (line.empty()) {
            EXPECT_TRUE(std::regex_match(*got, std::regex("Connection: [0-9A-F]+"))) << *got;
        } else {
            EXPECT_EQ(*got, line);
        }
    }

    // Commands of other players are taken without an answer; each "GoOn" gets one command.
    for (int tick = 0; tick < 20; ++tick) {
        // Two relayed pairs of player number and command, one number written with a plus sign. The
        // client must stay silent for 30 ms until "GoOn" arrives.
        server.send("1");
        server.send("_r_");
        server.send("+2");
        server.send("j_s");
        EXPECT_EQ(server.receive(30ms), std::nullopt) << "answered before GoOn";
        server.send("GoOn");
        auto command = server.receive();
        ASSERT_TRUE(command);
        // The headless client holds no key, so each answer is three underscores.
        EXPECT_EQ(*command, "___");  // no key is held
    }

    // Closing the window (SDL turns SIGTERM into a quit) while the server is silent.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(5s), std::optional<int>(0)) << client.err();
}

TEST(ClientTest, ColonPortAnswerConnectsToLocalhost) {
    DataFolder data;
    ScriptedServer server;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    client.writeStdin(":" + std::to_string(server.port()) + "\n");
    ASSERT_TRUE(server.accept());
    // ".." is only configuration text; just a message that is exactly "." ends the configuration.
    ASSERT_TRUE(server.serveSetup("2", "1", "9", {"map map1 ", "..", "\n"}));  // ".." is text
    EXPECT_TRUE(skipTo(client, "main loop")) << client.err();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(5s), std::optional<int>(0));
}

TEST(ClientTest, QuitWhileTheServerIsSilentEndsWithStatusZero) {
    DataFolder data;
    ScriptedServer server;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    client.writeStdin(address(server) + "\n");
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.serveSetup("1", "0", "1", {}));
    ASSERT_TRUE(skipTo(client, "main loop")) << client.err();
    // The pause lets the client sit in its main loop with nothing from the server before the
    // signal comes.
    std::this_thread::sleep_for(200ms);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(5s), std::optional<int>(0)) << client.err();
}

TEST(ClientTest, AFailedSdlStartPrintsItsLineAndEnds) {
    DataFolder data;
    std::vector<std::string> env = headlessEnv;
    env.push_back("SDL_VIDEODRIVER=no-such-driver");  // the later setting wins
    Process client({BRALLO_CLIENT}, data.path(), env);
    EXPECT_EQ(client.readLine(), "init(29233)");
    // Standard output and error spell this word differently, and both are compared exactly.
    EXPECT_EQ(client.readLine(), "Initiliziation failed");
    EXPECT_EQ(client.wait(10s), std::optional<int>(1));
    EXPECT_EQ(client.err(), "Initialization failed\n");
}

TEST(ClientTest, AnAddressWithoutPortAfterTheColonFailsBeforeConnecting) {
    DataFolder data;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    // No server is started: "localhost:" must be refused before any connection, with an error that
    // mentions the port.
    client.writeStdin("localhost:\n");
    EXPECT_EQ(client.wait(10s), std::optional<int>(1));
    EXPECT_NE(client.err().find("port"), std::string::npos) << client.err();
}

TEST(ClientTest, AnUnresolvableHostFails) {
    // In a network namespace of its own the lookup fails at once and no query leaves the machine.
    if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "needs unshare -n";
    DataFolder data;
    // The client runs under unshare -n, so its lookup happens in an empty network namespace; the
    // wait allows 20 s.
    Process client({"/usr/bin/unshare", "-n", BRALLO_CLIENT}, data.path(), headlessEnv);
    client.writeStdin("no-such-host.invalid:5\n");
    EXPECT_EQ(client.wait(20s), std::optional<int>(1));
    EXPECT_NE(client.err().find("no-such-host.invalid"), std::string::npos);
}

TEST(ClientTest, UnknownConfigurationCommandWaitsForEnterThenEnds) {
    DataFolder data;
    ScriptedServer server;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    client.writeStdin(address(server) + "\n");
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(server.receive(), "count?");
    server.send("2");
    ASSERT_EQ(server.receive(), "me?");
    server.send("1");
    ASSERT_EQ(server.receive(), "seed?");
    server.send("5");
    ASSERT_EQ(server.receive(), "config?");
    // "Mode" with a capital letter is not a known command; the client prints the exact line
    // matched below, spelled with three m's.
    server.send("Mode m\n");
    server.send(".");
    bool seen = false;
    while (auto line = client.readLine(5s)) {
        if (*line == "Unknown commmand: Mode") {
            seen = true;
            break;
        }
    }
    EXPECT_TRUE(seen);
    // An empty result means the client is still running after 300 ms, waiting for a line on its
    // input.
    EXPECT_EQ(client.wait(300ms), std::nullopt) << "did not wait for a line of input";
    client.writeStdin("\n");
    EXPECT_EQ(client.wait(5s), std::optional<int>(1));
}

/// What a hostile or broken server does after the client connected.
struct BadServerCase {
    // Also becomes the test's name suffix through the name generator of INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::function<void(ScriptedServer&)> script;
};

// Full setup as player 0 of 2 with seed 3 and an empty configuration, then the play messages. When
// setup fails nothing more is sent, and the client is left to end on its own.
void setupThen(ScriptedServer& s, const std::vector<std::string>& duringPlay) {
    if (!s.serveSetup("2", "0", "3", {})) return;
    for (const std::string& m : duringPlay) s.send(m);
}

// Answers the questions in order with "2", "0" and "3". It returns without answering when it
// receives `question`, so the case script sends that answer itself. It also returns when the
// client asks something else.
void answerUntil(ScriptedServer& s, const std::string& question) {
    for (const char* q : {"count?", "me?", "seed?", "config?"}) {
        if (s.receive() != q) return;
        if (q == question) return;
        s.send(q == std::string("count?") ? "2" : q == std::string("me?") ? "0" : "3");
        if (q == std::string("config?")) s.send(".");
    }
}

const BadServerCase badServers[] = {
    {"ClosesRightAway", [](ScriptedServer& s) { s.closeClient(); }},
    {"ClosesDuringSetup",
     [](ScriptedServer& s) {
         answerUntil(s, "seed?");
         s.closeClient();
     }},
    {"LengthByteThenEnd",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         // A length byte of 5 followed by only two bytes, then the close: the frame is cut short.
         s.sendRaw(
             "\x05"
             "ab");
         s.closeClient();
     }},
    {"CountZero",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         s.send("0");
     }},
    {"CountNegative",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         s.send("-3");
     }},
    {"CountHuge",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         // 2147483647, the largest 32-bit signed value, must still be refused as a count.
         s.send("2147483647");
     }},
    {"CountNotANumber",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         s.send("two");
     }},
    {"CountEmpty",
     [](ScriptedServer& s) {
         answerUntil(s, "count?");
         s.send("");
     }},
    {"OwnNumberOutside",
     [](ScriptedServer& s) {
         answerUntil(s, "me?");
         // With a count of 2 the valid own numbers are 0 and 1, so 2 is outside.
         s.send("2");
     }},
    {"OwnNumberNegative",
     [](ScriptedServer& s) {
         answerUntil(s, "me?");
         s.send("-1");
     }},
    {"SeedNegative",
     [](ScriptedServer& s) {
         answerUntil(s, "seed?");
         s.send("-1");
     }},
    {"SeedAbove32Bits",
     [](ScriptedServer& s) {
         answerUntil(s, "seed?");
         // 4294967296 is 2^32, one above the largest 32-bit unsigned value.
         s.send("4294967296");
     }},
    {"SeedWithSpace",
     [](ScriptedServer& s) {
         answerUntil(s, "seed?");
         s.send(" 1");
     }},
    {"ConfigNeverEnds",
     [](ScriptedServer& s) {
         answerUntil(s, "config?");
         std::string piece(255, 'x');
         // 4200 pieces of 255 bytes, about 1 MB, and never a ".": the client has to give up on its
         // own within the 10 s wait.
         for (int i = 0; i < 4200; ++i) s.send(piece);
     }},
    {"UnbalancedConfig",
     [](ScriptedServer& s) {
         answerUntil(s, "config?");
         s.send("map {m");
         s.send(".");
     }},
    {"UnknownWeapon",
     [](ScriptedServer& s) {
         answerUntil(s, "config?");
         // "laser" is not a weapon name the client knows.
         s.send("goldList {laser}");
         s.send(".");
     }},
    {"OwnNumberDuringPlay",
     [](ScriptedServer& s) {
         // The server relays a command for the client's own number 0, which it must refuse.
         setupThen(s, {"0", "___"});
     }},
    {"NumberOutsideTable",
     [](ScriptedServer& s) {
         // 7 is outside the table of two players.
         setupThen(s, {"7", "___"});
     }},
    {"ShortCommand",
     [](ScriptedServer& s) {
         // A command of two characters where three are needed.
         setupThen(s, {"1", "ab"});
     }},
    {"LowerCaseGoOn", [](ScriptedServer& s) { setupThen(s, {"goon"}); }},
    {"GoOnWithSpace", [](ScriptedServer& s) { setupThen(s, {"GoOn "}); }},
    {"ClosesDuringPlay",
     [](ScriptedServer& s) {
         // The close comes after a tick began and a player number arrived, before that player's
         // command.
         setupThen(s, {"GoOn", "1"});
         s.closeClient();
     }},
};

class BadServerTest : public ::testing::TestWithParam<BadServerCase> {};

TEST_P(BadServerTest, EndsWithStatusOneAndOneLineOfError) {
    DataFolder data;
    ScriptedServer server;
    Process client({BRALLO_CLIENT}, data.path(), headlessEnv);
    client.writeStdin(address(server) + "\n");
    ASSERT_TRUE(server.accept());
    GetParam().script(server);

    // An empty optional means the client outlived the 10 s.
    auto status = client.wait(10s);
    ASSERT_TRUE(status) << "client still running";
    EXPECT_EQ(*status, 1);
    std::string err = client.err();
    ASSERT_FALSE(err.empty());
    // Exactly one line: the only newline is the last character.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadServerTest, ::testing::ValuesIn(badServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brallo
