// The real client against a server that sends text meant for its terminal or its file system:
// escape sequences and line feeds in the seed, in an unknown command, in a weapon name; a map
// name that is a path; and a picture whose header asks for gigabytes. Ordinary text is shown
// byte for byte; the rest never reaches the terminal raw, and each failure is status 1 with one
// line on the error output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data_folder.h"
#include "process.h"
#include "server.h"

namespace brallo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using support::DataFolder;
using support::Process;
using support::ScriptedServer;

class Client {
  public:
    Client() : process_({BRALLO_CLIENT}, data_.path(), support::headlessClientEnv()) {
        process_.writeStdin("127.0.0.1:" + std::to_string(server_.port()) + "\n");
    }
    ScriptedServer& server() { return server_; }
    Process& process() { return process_; }
    const DataFolder& data() const { return data_; }

    /// Everything on standard output until it ends (the client has exited).
    std::string output() {
        std::string all;
        while (auto line = process_.readLine(5s)) all += *line + "\n";
        return all;
    }
    /// Ended with status 1 within `limit` and exactly one line on the error output.
    void expectOneLineFailure(std::chrono::milliseconds limit = 5s) {
        auto status = process_.wait(limit);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 1);
        const std::string err = process_.err();
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    }

  private:
    DataFolder data_;
    ScriptedServer server_;
    Process process_;
};

void expectPrintable(const std::string& text) {
    for (char c : text) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
            << "raw byte " << int(static_cast<unsigned char>(c)) << " in: " << text;
    }
}

TEST(ServerText, ASeedWithEscapesIsRefusedBeforeItIsShown) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    ASSERT_EQ(c.server().receive(), "count?");
    c.server().send("2");
    ASSERT_EQ(c.server().receive(), "me?");
    c.server().send("0");
    ASSERT_EQ(c.server().receive(), "seed?");
    c.server().send(
        "\x1b[2J\x1b]0;owned\x07"
        "42\nSeed: 7");
    c.expectOneLineFailure();
    const std::string out = c.output();
    EXPECT_EQ(out.find("Seed:"), std::string::npos) << out;
    expectPrintable(out);
    expectPrintable(c.process().err());
}

TEST(ServerText, AnOrdinarySeedIsShownAsSent) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    ASSERT_TRUE(c.server().serveSetup("2", "0", "0042", {"map map1\n"}));
    c.server().closeClient();
    c.expectOneLineFailure();
    EXPECT_NE(c.output().find("\nSeed: 0042\nReceiving config\n"), std::string::npos);
}

TEST(ServerText, AnUnknownCommandIsShownEscaped) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    c.process().writeStdin("\n");  // the line the client waits for after the message
    c.server().serveSetup("2", "0", "5", {"{\x1b[31mred\x1b[0m\nUnknown}\n"});
    c.expectOneLineFailure();
    const std::string out = c.output();
    EXPECT_NE(out.find("Unknown commmand: \\x1B[31mred\\x1B[0m\\x0AUnknown\n"), std::string::npos)
        << out;
    expectPrintable(out);
    expectPrintable(c.process().err());
}

TEST(ServerText, AnOrdinaryUnknownCommandIsShownByteForByte) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    c.process().writeStdin("\n");
    c.server().serveSetup("2", "0", "5", {"Mode m\n"});
    c.expectOneLineFailure();
    EXPECT_NE(c.output().find("\nUnknown commmand: Mode\n"), std::string::npos);
}

TEST(ServerText, AnUnknownWeaponIsQuotedEscaped) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    c.server().serveSetup("2", "0", "5", {"goldList {\x1b[31mred\x07}\n"});
    c.expectOneLineFailure();
    const std::string err = c.process().err();
    EXPECT_NE(err.find("\"\\x1B[31mred\\x07\""), std::string::npos) << err;
    expectPrintable(err);
}

const std::string pathNames[] = {"../maps/map1"s, "/../../../../../../dev/zero\0"s, "map1/"s,
                                 "\x1b[2Jmap1"s};

class MapNameFromTheServer : public ::testing::TestWithParam<std::string> {};

TEST_P(MapNameFromTheServer, IsRefusedBeforeAnyFileIsOpened) {
    Client c;
    ASSERT_TRUE(c.server().accept());
    c.server().serveSetup("2", "0", "5", {"map {" + GetParam() + "}\n"});
    c.expectOneLineFailure();
    const std::string err = c.process().err();
    EXPECT_NE(err.find("is not a plain file name"), std::string::npos) << err;
    expectPrintable(err);
    EXPECT_EQ(c.output().find("main loop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, MapNameFromTheServer, ::testing::ValuesIn(pathNames),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

// 54 bytes that claim 30,000 by 30,000 pixels: refused at once, not after gigabytes.
TEST(Pictures, AHeaderAskingForGigabytesIsRefusedAtOnce) {
    Client c;
    std::string header = "BM";
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(54, 4), put(0, 4), put(54, 4), put(40, 4), put(30000, 4), put(30000, 4), put(1, 2),
        put(32, 2), put(0, 4), put(0, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
    std::ofstream(std::filesystem::path(c.data().path()) / "maps/map1.fg.bmp", std::ios::binary)
        << header;
    ASSERT_TRUE(c.server().accept());
    c.server().serveSetup("2", "0", "5", {"map map1\n"});
    c.expectOneLineFailure(5s);
    EXPECT_EQ(c.process().err(), "Failed to load Bitmap\n");
}

}  // namespace
}  // namespace brallo
