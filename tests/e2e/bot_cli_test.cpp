// brallo-bot as a program: its exit status and messages for bad command lines and failures, and
// what it says to a scripted server tick by tick.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "server.h"

namespace brallo::e2e {
namespace {

// Outcome of one bot run: its exit status and everything it wrote to stdout and stderr.
struct BotRun {
    std::optional<int> status;
    std::string out, err;
};

// Runs the bot with the given arguments, sends its output to files in the scratch directory and
// waits at most limit for it to end. The tests compare status with an engaged optional, so an
// empty one fails them.
BotRun runBot(const ScratchDir& dir, const std::vector<std::string>& args,
              std::chrono::milliseconds limit = 20s) {
    Process::Launch launch;
    launch.argv = {botPath()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.outPath = dir.file("bot.out");
    launch.errPath = dir.file("bot.err");
    Process bot(launch);
    auto status = bot.wait(limit);
    return {status, bot.out(), bot.err()};
}

// A loopback port that nobody listens on: the system picks it, and it is closed again.
uint16_t unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialised, so sin_port is 0 and bind lets the system choose a free loopback port;
    // getsockname then reads that choice back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port comes back in network byte order.
    return ntohs(address.sin_port);
}

// name labels the test instance and its printout; args is the bot's command line.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    const char* message;  ///< part of the error output
};

void PrintTo(const BadCommandLine& c, std::ostream* os) {
    *os << c.name;
}

class BotRejects : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(BotRejects, WithAMessageAndStatus2) {
    ScratchDir dir;
    writeFile(dir.file("short.txt"), "_r_\njr\n");
    std::vector<std::string> args = GetParam().args;
    // SHORT stands for this file, whose path exists only once the scratch directory has been made.
    for (std::string& a : args) {
        if (a == "SHORT") a = dir.file("short.txt");
    }
    BotRun run = runBot(dir, args);
    // Command-line errors end with status 2 and print nothing on stdout; the runtime failures
    // below end with 1.
    EXPECT_EQ(run.status, std::optional<int>(2));
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// 4294967296 is one past the largest 32-bit value, and 65536 is one past the largest port.
INSTANTIATE_TEST_SUITE_P(
    Options, BotRejects,
    ::testing::Values(
        BadCommandLine{"UnknownOption", {"--faster"}, "unknown option \"--faster\""},
        BadCommandLine{"MissingValue", {"--ticks"}, "--ticks: missing value"},
        BadCommandLine{"NegativeTicks", {"--ticks", "-1"}, "--ticks: expected a whole number"},
        BadCommandLine{"ZeroDigestInterval", {"--digest-every", "0"}, "--digest-every"},
        BadCommandLine{"SeedTooLarge", {"--random", "4294967296"}, "--random"},
        BadCommandLine{"TwoDrivers", {"--idle", "--ai"}, "only one of"},
        BadCommandLine{"TwoAddresses", {"a:1", "b:2"}, "unexpected argument \"b:2\""},
        BadCommandLine{"PortZero", {"localhost:0"}, "bad port"},
        BadCommandLine{"PortTooLarge", {":65536"}, "bad port"},
        BadCommandLine{"EmptyPort", {"localhost:"}, "bad port"},
        BadCommandLine{"FlagWithValue", {"--idle=1"}, "takes no value"},
        BadCommandLine{"EmptyValue", {"--data=", "--idle"}, "--data: missing value"},
        BadCommandLine{"SameDriverTwice", {"--random", "1", "--random", "2"}, "only one of"},
        BadCommandLine{"ReplayWithServer", {"--replay", "x", "h:1"}, "no server address"},
        BadCommandLine{"ReplayWithDriver", {"--replay", "x", "--idle"}, "no driver"},
        BadCommandLine{"MissingScript", {"--script", "/nonexistent/s.txt"}, "Cannot read"},
        BadCommandLine{"ScriptLineNotACommand", {"--script", "SHORT"}, "script line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bot, HelpListsTheOptions) {
    ScratchDir dir;
    BotRun run = runBot(dir, {"--help"});
    EXPECT_EQ(run.status, std::optional<int>(0));
    for (const char* option : {"--data", "--ai", "--random", "--script", "--idle", "--ticks",
                               "--digest-every", "--replay", "--print-players"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST(Bot, NoServerIsAFailure) {
    ScratchDir dir;
    // Nothing listens on the port, so the bot cannot connect and exits with 1.
    BotRun run = runBot(dir, {"127.0.0.1:" + std::to_string(unusedPort())});
    EXPECT_EQ(run.status, std::optional<int>(1));
    EXPECT_NE(run.err.find("Cannot connect"), std::string::npos) << run.err;
}

TEST(Bot, ABadRecordIsAFailure) {
    ScratchDir dir;
    writeFile(dir.file("rec.txt"), "not a record\n");
    BotRun run = runBot(dir, {"--replay", dir.file("rec.txt"), "--data", dataDir()});
    EXPECT_EQ(run.status, std::optional<int>(1));
    EXPECT_NE(run.err.find("record line 1"), std::string::npos) << run.err;
}

// A scripted server in the relay's place: the bot must ask the setup questions in order,
// answer each "GoOn" with its script's line for that tick, and report a closed connection.
class BotAgainstScriptedServer : public ::testing::Test {
  protected:
    // Launches the bot against the scripted server with a three-line script and a digest every
    // tick, then accepts its connection and answers the setup questions. The bot is launched first
    // so that there is a client to accept.
    void start(const std::vector<std::string>& extra) {
        writeFile(dir_.file("script.txt"), "_r_\njls\nc__\n");
        Process::Launch launch;
        launch.argv = {botPath(),        "127.0.0.1:" + std::to_string(server_.port()),
                       "--data",         dataDir(),
                       "--script",       dir_.file("script.txt"),
                       "--digest-every", "1"};
        launch.argv.insert(launch.argv.end(), extra.begin(), extra.end());
        launch.outPath = dir_.file("bot.out");
        launch.errPath = dir_.file("bot.err");
        bot_ = std::make_unique<Process>(launch);
        ASSERT_TRUE(server_.accept());
        // The seed 0042 given here is what the first test below finds in the bot's stderr.
        ASSERT_TRUE(server_.serveSetup("2", "1", "0042", {"map map1\n"}));
    }

    ScratchDir dir_;
    support::ScriptedServer server_;
    std::unique_ptr<Process> bot_;
};

TEST_F(BotAgainstScriptedServer, AnswersEachGoOnWithTheScriptThenIdles) {
    start({});
    // The three script lines, then "___" once the script has run out.
    const char* expected[] = {"_r_", "jls", "c__", "___", "___"};
    for (const char* command : expected) {
        server_.send("GoOn");
        EXPECT_EQ(server_.receive(), std::optional<std::string>(command));
        // After each answer the server sends a player index and a command for that player, here
        // player 0. RefusesACommandForItself shows that index 1 is the bot.
        server_.send("0");
        server_.send("_l_");
    }
    server_.closeClient();
    // A closed connection counts as a failure: status 1, with the number of ticks played in the
    // message.
    EXPECT_EQ(bot_->wait(10s), std::optional<int>(1));
    EXPECT_NE(bot_->err().find("The server closed the connection after 5 ticks"), std::string::npos)
        << bot_->err();
    // With --digest-every 1, each of the five ticks prints one tick line.
    EXPECT_EQ(linesStarting(bot_->out(), "tick ").size(), 5u);
    EXPECT_EQ(linesStarting(bot_->out(), "summary ticks 5 points 0 0 endState none").size(), 1u)
        << bot_->out();
    EXPECT_NE(bot_->err().find("Seed: 0042"), std::string::npos);
}

TEST_F(BotAgainstScriptedServer, LeavesAfterItsTicksOnTheNextGoOn) {
    // --ticks 2 makes the bot stop once the second tick's commands are in.
    start({"--ticks", "2"});
    server_.send("GoOn");
    EXPECT_EQ(server_.receive(), std::optional<std::string>("_r_"));
    server_.send("GoOn");
    EXPECT_EQ(server_.receive(), std::optional<std::string>("jls"));
    // The last tick's commands come in before the bot leaves; it does not answer this "GoOn".
    server_.send("0");
    server_.send("jr_");
    server_.send("GoOn");
    // Nothing arrives within a second, so the third GoOn goes unanswered, and the bot then ends
    // with 0.
    EXPECT_EQ(server_.receive(1s), std::nullopt);
    EXPECT_EQ(bot_->wait(10s), std::optional<int>(0)) << bot_->err();
    EXPECT_EQ(linesStarting(bot_->out(), "tick ").size(), 2u);
    EXPECT_EQ(linesStarting(bot_->out(), "summary ticks 2 ").size(), 1u) << bot_->out();
}

TEST_F(BotAgainstScriptedServer, RefusesACommandForItself) {
    start({});
    // A command addressed to index 1, the bot's own player, ends the run with status 1.
    server_.send("1");
    server_.send("_r_");
    EXPECT_EQ(bot_->wait(10s), std::optional<int>(1));
    EXPECT_NE(bot_->err().find("own player"), std::string::npos) << bot_->err();
}

}  // namespace
}  // namespace brallo::e2e
