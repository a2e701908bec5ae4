// Records whose writing fails: the writer stops at the first failed write and tells how much of
// the output is whole; the lenient reader takes a record up to its last whole tick and says
// that it was cut short, while the strict reader still refuses it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "brallo/record/record.h"

namespace brallo::record {
namespace {

using namespace std::string_literals;

/// Takes `room` bytes, then fails every write, like a file on a disk that filled up.
class FillingBuffer : public std::streambuf {
  public:
    explicit FillingBuffer(std::size_t room) : room_(room) {}
    const std::string& taken() const { return taken_; }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto fits = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        for (std::streamsize i = 0; i < fits; ++i) taken_.push_back(s[i]);
        room_ -= static_cast<std::size_t>(fits);
        if (fits < n) errno = ENOSPC;
        return fits;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

  private:
    std::size_t room_;
    std::string taken_;
};

const std::vector<std::optional<std::string>> commands = {std::string("j_s"), std::nullopt};

TEST(RecordCut, TheWriterStopsAtTheFirstFailureAndKnowsWhatIsWhole) {
    std::ostringstream whole;
    RecordWriter reference(whole);
    reference.header(2, 7, "map map1\n");
    const std::size_t headerBytes = whole.str().size();
    reference.tick(commands);
    const std::size_t tickBytes = whole.str().size() - headerBytes;

    // Room for the header, three ticks and half of the fourth.
    FillingBuffer disk(headerBytes + 3 * tickBytes + tickBytes / 2);
    std::ostream out(&disk);
    RecordWriter writer(out);
    EXPECT_TRUE(writer.header(2, 7, "map map1\n"));
    for (int t = 0; t < 3; ++t) EXPECT_TRUE(writer.tick(commands));
    EXPECT_FALSE(writer.tick(commands));
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(writer.ticks(), 3);
    EXPECT_EQ(writer.wholeBytes(), headerBytes + 3 * tickBytes);
    const std::size_t tornSize = disk.taken().size();
    EXPECT_FALSE(writer.tick(commands));
    EXPECT_FALSE(writer.end());
    EXPECT_EQ(disk.taken().size(), tornSize) << "nothing more after the failure";
}

TEST(RecordCut, AFullDeviceFailsTheFirstWrite) {
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full) << "no /dev/full here";
    RecordWriter writer(full);
    EXPECT_FALSE(writer.header(4, 1, "mode m\n"));
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(writer.wholeBytes(), 0u);
}

const std::string head = "brallo-record 1\nplayers 2\nseed 5\nconfig 4\nab\nc\n";

struct CutCase {
    const char* name;
    std::string text;
    std::size_t ticks;  ///< whole ticks the lenient reader keeps
    const char* note;   ///< part of cutShort; "" for none
};

class CutRecords : public testing::TestWithParam<CutCase> {};

TEST_P(CutRecords, ReadUpToTheLastWholeTick) {
    std::istringstream in(GetParam().text);
    Recording recording = readRecordingUpToCut(in);
    EXPECT_EQ(recording.ticks.size(), GetParam().ticks);
    if (*GetParam().note) {
        ASSERT_TRUE(recording.cutShort);
        EXPECT_NE(recording.cutShort->find(GetParam().note), std::string::npos)
            << *recording.cutShort;
    } else {
        EXPECT_FALSE(recording.cutShort) << *recording.cutShort;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutRecords,
    testing::Values(CutCase{"whole", head + "tick 1 ___ ___\nend 1\n", 1, ""},
                    CutCase{"noEndLine", head + "tick 1 ___ ___\n", 1, "no end line"},
                    CutCase{"tornInsideACommand", head + "tick 1 ___ ___\ntick 2 _r", 1,
                            "its line 8, which is left out"},
                    CutCase{"tornAfterTheNumber", head + "tick 1 ___ ___\ntick 2 ___ ___", 1,
                            "its line 8, which is left out"},
                    CutCase{"tornFirstTick", head + "ti", 0, "its line 7, which is left out"},
                    CutCase{"tornEndLine", head + "tick 1 ___ ___\nen", 1, "ends inside"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StillRefused {
    const char* name;
    std::string text;
};

class CutRecordsRefused : public testing::TestWithParam<StillRefused> {};

// Only a torn tail is forgiven: a header cut short, or damage before the tail, is not.
TEST_P(CutRecordsRefused, AreRefusedByBothReaders) {
    std::istringstream lenient(GetParam().text);
    EXPECT_THROW(readRecordingUpToCut(lenient), RecordError);
    std::istringstream strict(GetParam().text);
    EXPECT_THROW(readRecording(strict), RecordError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutRecordsRefused,
    testing::Values(StillRefused{"empty", ""},
                    StillRefused{"headerTorn", "brallo-record 1\nplayers 2\nse"},
                    StillRefused{"configCutShort",
                                 "brallo-record 1\nplayers 2\nseed 5\nconfig 9\nab"},
                    StillRefused{"badTickBeforeTheTail", head + "tick 1 ___\ntick 2 ___ _"},
                    StillRefused{"tornAfterTheEnd", head + "tick 1 ___ ___\nend 1\ntick"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a record quotes in an error reaches a terminal: escape sequences in it are shown as \xNN.
TEST(RecordErrors, QuoteTheRecordEscaped) {
    for (std::string text : {"brallo-record 1\nplayers \x1b[2J\n"s,
                             head + "tick 1 \x1b]0;x\x07 ___\n"s, head + "tick 1 \x1b[%G ___\n"s}) {
        std::istringstream in(text);
        try {
            readRecordingUpToCut(in);
            ADD_FAILURE() << "accepted";
        } catch (const RecordError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\\x1B"), std::string::npos) << message;
            for (char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
        }
    }
}

}  // namespace
}  // namespace brallo::record
