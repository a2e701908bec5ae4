// The playback of a record: the world at a tick reached by seeking (from any kept copy, forward
// or back) is the world of playing there, digest for digest; the cameras are the clients'; the
// timeline's decision is the one the clients saw; a damaged record keeps its good ticks.
#include "brallo/playback/playback.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "brallo/playback/record_file.h"
#include "match.h"

namespace brallo {
namespace {

using playback::Playback;

class PlaybackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        text_ = new std::string(viewtest::aiRecord(4, 3000, 11));
        record_ = new record::Recording(viewtest::parse(*text_));
    }
    static void TearDownTestSuite() {
        delete record_;
        delete text_;
    }
    static std::string* text_;
    static record::Recording* record_;
};
std::string* PlaybackTest::text_ = nullptr;
record::Recording* PlaybackTest::record_ = nullptr;

TEST_F(PlaybackTest, SeekingGivesTheWorldAndCamerasOfPlayingThere) {
    const std::vector<int64_t> ticks = {0, 1, 6, 7, 8, 255, 256, 257, 1000, 2999, 3000};
    for (int64_t every : {1, 7, 256, 5000}) {
        SCOPED_TRACE("snapshot every " + std::to_string(every));
        Playback playback(*record_, viewtest::dataDir, every);
        ASSERT_EQ(playback.lastTick(), 3000);
        for (int64_t tick : ticks) {
            SCOPED_TRACE("tick " + std::to_string(tick));
            const playback::State seeked = playback.at(tick);
            EXPECT_EQ(seeked.tick, tick);
            for (int32_t p = 0; p < 4; ++p) {
                viewtest::ClientView client = viewtest::playClient(*record_, p, tick);
                if (p == 0) {
                    EXPECT_EQ(game::digest(seeked.world), game::digest(client.world));
                }
                EXPECT_EQ(seeked.cams[static_cast<std::size_t>(p)], client.cam) << "player " << p;
            }
        }
        // Stepping on from a seek, and seeking back from a later tick, land on the same worlds.
        playback::State state = playback.at(2999);
        playback.advance(state, 1000);
        EXPECT_EQ(game::digest(state.world), game::digest(playback.at(1000).world));
        playback.advance(state, 3000);
        EXPECT_EQ(game::digest(state.world),
                  game::digest(viewtest::playClient(*record_, 0, 3000).world));
    }
}

TEST_F(PlaybackTest, TheDecisionIsTheOneTheClientsSaw) {
    Playback playback(*record_, viewtest::dataDir);
    const auto decision = playback.decision();
    ASSERT_TRUE(decision) << "the AI match of 3000 ticks should be decided";
    for (int32_t p = 0; p < 4; ++p) {
        const auto before = viewtest::playClient(*record_, p, decision->tick - 1);
        const auto at = viewtest::playClient(*record_, p, decision->tick);
        EXPECT_EQ(before.world.endState, game::EndState::none);
        EXPECT_EQ(at.world.endState,
                  p == decision->player ? game::EndState::win : game::EndState::lose)
            << "player " << p;
        playback::State state = playback.at(decision->tick + 5);
        playback.viewAs(state.world, p);
        EXPECT_EQ(state.world.endState,
                  viewtest::playClient(*record_, p, decision->tick + 5).world.endState);
    }
    // Every kill of the winner up to the decision has its mark, and the marks keep tick order.
    int64_t winnerKills = 0, previous = 0;
    for (const playback::Event& e : playback.events()) {
        EXPECT_GE(e.tick, previous);
        previous = e.tick;
        if (e.kind == playback::Event::Kind::kill && e.player == decision->player &&
            e.tick <= decision->tick)
            ++winnerKills;
    }
    EXPECT_GE(winnerKills, 3);
}

// Damaged records: what is kept, and the one line that says what is wrong.
struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
    int64_t ticksKept;   ///< -1: nothing can be shown (the reader throws)
    const char* saying;  ///< part of the problem or error line
};

TEST_F(PlaybackTest, DamagedRecordsKeepTheirGoodTicksAndSayWhatIsWrong) {
    const std::vector<Damage> cases = {
        {"whole", [](const std::string& t) { return t; }, 3000, ""},
        {"no end line (a crashed relay)",
         [](const std::string& t) { return t.substr(0, t.find("\ntick 1201 ") + 1); }, 1200,
         "without its end line"},
        // The relay cuts a record it cannot write whole (a full disk, the file-size limit) back
        // to its last whole line, which may be a digest line.
        {"cut back to a whole line by the relay (a full disk)",
         [](const std::string& t) { return t.substr(0, t.find("\ntick 1501 ") + 1); }, 1500,
         "cut short"},
        {"torn last line",
         [](const std::string& t) { return t.substr(0, t.find("\ntick 1201 ") + 9); }, 1200,
         "after tick 1200: record line"},
        {"a garbled tick line",
         [](const std::string& t) {
             std::string s = t;
             s.replace(s.find("\ntick 800 ") + 1, 8, "tick 8x0");
             return s;
         },
         799, "after tick 799"},
        {"a command of 4 bytes",
         [](const std::string& t) {
             std::string s = t;
             const auto at = s.find("\ntick 20 ") + 9;
             s.insert(at, "j");
             return s;
         },
         19, "not three bytes"},
        {"an unknown version",
         [](const std::string& t) { return "brallo-record 9" + t.substr(t.find('\n')); }, -1,
         "record line 1"},
        {"not a record", [](const std::string&) { return std::string("\x89PNG\r\n\x1a\n", 8); }, -1,
         "record line 1"},
        {"empty", [](const std::string&) { return std::string(); }, -1, "record line 1"},
        {"a damaged header",
         [](const std::string& t) {
             std::string s = t;
             s.replace(s.find("seed "), 5, "sead ");
             return s;
         },
         -1, "record line 3"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.apply(*text_);
        if (c.ticksKept < 0) {
            try {
                playback::readRecordFile(bytes);
                ADD_FAILURE() << "read without complaint";
            } catch (const record::RecordError& e) {
                EXPECT_NE(std::string(e.what()).find(c.saying), std::string::npos) << e.what();
            }
            continue;
        }
        const playback::RecordFile file = playback::readRecordFile(bytes);
        EXPECT_EQ(static_cast<int64_t>(file.record.ticks.size()), c.ticksKept);
        if (*c.saying == '\0') {
            EXPECT_FALSE(file.problem);
        } else {
            ASSERT_TRUE(file.problem);
            EXPECT_NE(file.problem->find(c.saying), std::string::npos) << *file.problem;
            EXPECT_EQ(file.problem->find('\n'), std::string::npos) << "one line";
        }
        // What is kept plays like the whole record up to there.
        Playback playback(file.record, viewtest::dataDir);
        EXPECT_EQ(game::digest(playback.at(c.ticksKept).world),
                  game::digest(viewtest::playClient(*record_, 0, c.ticksKept).world));
    }
}

// The viewer opens the map text and the pictures by the record's map name: a name that is not
// a plain file name is refused, naming the problem, before any of them is opened.
TEST(PlaybackSetup, MapNamesFromARecordArePlainFileNames) {
    const std::vector<std::string> names = {"../../etc/passwd", "/dev/zero",         "..",
                                            ".hidden",          "{maps/../map1}",    "{a\\b}",
                                            "{\x1b[31mred}",    std::string(65, 'm')};
    record::Recording record;
    record.players = 2;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        record.config = "map " + name + "\n";
        try {
            Playback playback(record, viewtest::dataDir);
            ADD_FAILURE() << "set up with the map name " << name;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("is not a plain file name"), std::string::npos) << message;
            EXPECT_EQ(message.find('\x1b'), std::string::npos) << "raw escape in the message";
        }
    }
}

TEST(PlaybackSetup, RecordsThatCannotBeSetUpAreRefusedWithAReason) {
    record::Recording record;
    record.players = 2;
    record.config = "map ../../etc/passwd\n";
    EXPECT_THROW(Playback(record, viewtest::dataDir), std::runtime_error);
    record.config = "map nosuchmap\n";
    EXPECT_THROW(Playback(record, viewtest::dataDir), std::runtime_error);
    record.config = "winPoints x\n";
    EXPECT_THROW(Playback(record, viewtest::dataDir), std::exception);
    record.players = 5000;
    record.config = "map map1\n";
    EXPECT_THROW(Playback(record, viewtest::dataDir), std::runtime_error);
}

}  // namespace
}  // namespace brallo

namespace brallo {
namespace {

// Records with digest and result lines: a whole one plays without complaint; a digest line
// that the playback does not reproduce ends it before that tick with one line naming the tick;
// a result line that disagrees with the decision played is named.
TEST(PlaybackChecks, DigestAndResultLinesAreCheckedAgainstThePlay) {
    const std::string text = viewtest::aiRecord(4, 2000, 11, true);
    ASSERT_NE(text.find("\ndigest 1000 "), std::string::npos);
    ASSERT_NE(text.find("\nresult "), std::string::npos);
    {
        const playback::RecordFile file = playback::readRecordFile(text);
        EXPECT_FALSE(file.problem);
        Playback playback(file.record, viewtest::dataDir);
        EXPECT_FALSE(playback.problem()) << *playback.problem();
        EXPECT_EQ(playback.lastTick(), 2000);
    }
    {
        std::string lying = text;
        const auto at = lying.find("\ndigest 1000 ") + 13;
        lying[at] = lying[at] == '0' ? '1' : '0';
        const playback::RecordFile file = playback::readRecordFile(lying);
        Playback playback(file.record, viewtest::dataDir);
        ASSERT_TRUE(playback.problem());
        EXPECT_NE(playback.problem()->find("the digest of tick 1000 differs"), std::string::npos)
            << *playback.problem();
        EXPECT_EQ(playback.problem()->find('\n'), std::string::npos);
        EXPECT_EQ(playback.lastTick(), 999);
        EXPECT_EQ(game::digest(playback.at(5000).world),
                  game::digest(viewtest::playClient(file.record, 0, 999).world));
    }
    {
        std::string lying = text;
        const auto line = lying.find("\nresult ") + 1;
        const auto winner = lying.find("winner ", line) + 7;
        lying[winner] = lying[winner] == '0' ? '1' : '0';
        const playback::RecordFile file = playback::readRecordFile(lying);
        Playback playback(file.record, viewtest::dataDir);
        ASSERT_TRUE(playback.problem());
        EXPECT_NE(playback.problem()->find("the record's result"), std::string::npos)
            << *playback.problem();
    }
}

}  // namespace
}  // namespace brallo

namespace brallo {
namespace {

// A record file is read piece by piece, as its bytes are, and one past the size limit is
// refused with its name instead of filling the memory.
TEST(RecordPath, ReadInPiecesLikeItsBytesAndRefusedPastTheLimit) {
    const std::string text = viewtest::aiRecord(2, 300, 3);
    const std::string path = testing::TempDir() + "/record-path-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    const playback::RecordFile file = playback::readRecordPath(path);
    EXPECT_FALSE(file.problem);
    EXPECT_EQ(file.record.ticks, playback::readRecordFile(text).record.ticks);
    try {
        playback::readRecordPath(path, text.size() - 1);
        ADD_FAILURE() << "read past the limit";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is larger than " + std::to_string(text.size() - 1) +
                                             " bytes"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace brallo
