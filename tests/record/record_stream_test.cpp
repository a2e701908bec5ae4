// The record reader fed as a stream: over every prefix of a real record it has read exactly the
// complete lines the whole-file reader reads (a torn last line is only "not yet"), and at the end
// of any input, or on any malformed one, it says what the whole-file reader says, whatever the
// pieces the bytes came in. Its limits hold before a line or a configuration is complete.
#include <gtest/gtest.h>

#include <sstream>

#include "brallo/record/record.h"
#include "brallo/record/record_reader.h"
#include "brallo/text/escape.h"
#include "match.h"

namespace brallo::record {
namespace {

// Outcome of one read. On success `recording` is set and `error` is empty; on refusal `recording`
// is empty and `error` holds the RecordError message, so two readers can be compared by their
// exact wording.
struct Read {
    std::optional<Recording> recording;
    std::string error;
};

// Runs the strict whole-file reader over a copy of the bytes and turns a RecordError into its
// message, so the callers need no try blocks of their own.
Read wholeFile(std::string_view bytes) {
    std::istringstream in{std::string(bytes)};
    try {
        return {readRecording(in), ""};
    } catch (const RecordError& e) {
        return {std::nullopt, e.what()};
    }
}

// Feeds the bytes to a RecordReader in slices of `piece` bytes; substr clamps the last slice, so
// 12 bytes in pieces of 5 go in as 5, 5 and 2. A piece larger than the input feeds it all at once,
// and an empty input is never fed at all, only finished.
Read inPieces(std::string_view bytes, std::size_t piece) {
    RecordReader reader;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            reader.feed(bytes.substr(at, piece));
        // The end of input is judged only here, so a refusal that depends on the stream having
        // ended, such as a torn last line, comes from finish and not from feed.
        reader.finish();
        return {reader.recording(), ""};
    } catch (const RecordError& e) {
        return {std::nullopt, e.what()};
    }
}

// Compares field by field with EXPECT rather than ASSERT, so every differing field is reported and
// not just the first one.
void expectSame(const Recording& a, const Recording& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.players, b.players);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.config, b.config);
    EXPECT_EQ(a.ticks, b.ticks);
    EXPECT_EQ(a.finished, b.finished);
    EXPECT_EQ(a.digests, b.digests);
    EXPECT_EQ(a.result, b.result);
}

// A record with what the AI match does not have: drops, escaped bytes, a result, a
// configuration with line ends of its own (and one at its end).
std::string handWritten() {
    std::ostringstream out;
    RecordWriter writer(out);
    // Seed 4294967295 is the largest 32-bit value. The configuration has an empty line inside it
    // and a line end of its own at the end.
    writer.header(3, 4294967295u, "mode m\nmap map1\n\nwinPoints 3\n");
    // Player 1's command holds a space, a percent sign and a line end, so the writer must escape
    // it and the reader must unescape it.
    writer.tick({std::string("j_s"), std::string(" %\n"), std::string("___")});
    // Player 1 drops from here on (nullopt), and the next ticks keep player 1 dropped.
    writer.tick({std::string("c\x01r"), std::nullopt, std::string("_l_")});
    // A digest line for tick 2, written after tick 2's line.
    writer.digest(0x0123456789abcdefu);
    writer.tick({std::string("___"), std::nullopt, std::string("jrs")});
    // A result line for tick 3 with winner 2 and points -1, 0 and 3.
    writer.result(2, {-1, 0, 3});
    writer.tick({std::string("___"), std::nullopt, std::nullopt});
    writer.end();
    return out.str();
}

// Built once, on the first call, and shared by every test. The AI record is generated with digest
// and result lines, which the prefix test asserts.
const std::vector<std::pair<const char*, std::string>>& records() {
    static const std::vector<std::pair<const char*, std::string>> all = {
        {"ai match", viewtest::aiRecord(2, 160, 3, true)},
        {"hand-written", handWritten()},
    };
    return all;
}

TEST(RecordStream, EveryPrefixReadsTheCompleteLinesAndEndsAsTheWholeFileReader) {
    for (const auto& [name, bytes] : records()) {
        SCOPED_TRACE(name);
        // Each record must contain a digest line, so that some prefixes are cut inside a digest
        // line and not only inside tick lines.
        ASSERT_NE(bytes.find("\ndigest "), std::string::npos);
        // n runs up to and including the size, so both the empty prefix and the whole record are
        // tried, and each prefix is re-read from scratch.
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
            const std::string_view prefix = std::string_view(bytes).substr(0, n);
            RecordReader reader;
            for (std::size_t at = 0; at < n; at += 7) {
                // The reader is fed in 7-byte slices. A prefix that is incomplete but not
                // malformed must not throw until finish.
                ASSERT_NO_THROW(reader.feed(prefix.substr(at, 7)))
                    << "a prefix is only \"not yet\"";
            }
            // Keeps only the complete lines. With no line end at all the prefix becomes empty,
            // which the whole-file reader refuses, so that case goes to the branch expecting no
            // header.
            const std::size_t lf = prefix.rfind('\n');
            const Read complete = wholeFile(prefix.substr(0, lf == prefix.npos ? 0 : lf + 1));
            if (complete.recording) {
                ASSERT_TRUE(reader.headerRead());
                expectSame(reader.recording(), *complete.recording);
                EXPECT_EQ(reader.ticks(), static_cast<int64_t>(complete.recording->ticks.size()));
                // Settled ticks never run ahead of the ticks read so far.
                EXPECT_LE(reader.settledTicks(), reader.ticks());
            } else {
                EXPECT_FALSE(reader.headerRead()) << complete.error;
                EXPECT_EQ(reader.ticks(), 0);
            }
            // The whole-file reader over the raw prefix, torn tail included. After finish the
            // streamed reader must either read the same recording or throw the same message.
            const Read ended = wholeFile(prefix);
            try {
                reader.finish();
                ASSERT_TRUE(ended.recording) << "the whole-file reader says: " << ended.error;
                expectSame(reader.recording(), *ended.recording);
            } catch (const RecordError& e) {
                EXPECT_EQ(e.what(), ended.error);
            }
        }
    }
}

TEST(RecordStream, AnySplitInTwoReadsTheWholeRecord) {
    for (const auto& [name, bytes] : records()) {
        SCOPED_TRACE(name);
        const Read whole = wholeFile(bytes);
        ASSERT_TRUE(whole.recording) << whole.error;
        // k runs from 0 to the size inclusive, so one of the two feeds is empty at each end.
        for (std::size_t k = 0; k <= bytes.size(); ++k) {
            RecordReader reader;
            reader.feed(std::string_view(bytes).substr(0, k));
            reader.feed(std::string_view(bytes).substr(k));
            reader.finish();
            expectSame(reader.recording(), *whole.recording);
        }
        // A reader that hands its ticks on keeps counting them.
        RecordReader taking;
        std::vector<std::vector<std::string>> taken;
        // Feeding one byte at a time and taking the ticks after every feed. The taken ticks,
        // joined in order, must equal the whole file's ticks, and ticks() must still count the
        // ones already handed on.
        for (char c : bytes) {
            taking.feed(std::string_view(&c, 1));
            for (auto& tick : taking.takeTicks()) taken.push_back(std::move(tick));
        }
        EXPECT_EQ(taken, whole.recording->ticks);
        EXPECT_EQ(taking.ticks(), static_cast<int64_t>(taken.size()));
        // Checked without calling finish: the end line alone settles every tick.
        EXPECT_EQ(taking.settledTicks(), taking.ticks())
            << "after the end line every tick is settled";
    }
}

TEST(RecordStream, MalformedInputIsRefusedAsTheWholeFileReaderRefusesIt) {
    const std::string head = "brallo-record 2\nplayers 2\nseed 5\nconfig 4\nab\nc\n";
    const std::string ai = viewtest::aiRecord(2, 160, 3, true);
    std::string lyingDigest = ai;
    // The 12 characters "\ndigest 100 " are skipped, and the first three hex digits are replaced
    // by non-hex letters.
    lyingDigest.replace(lyingDigest.find("\ndigest 100 ") + 12, 3, "XYZ");
    const std::vector<std::string> cases = {
        "",
        "brallo-record 3\n",
        std::string("\x89PNG\r\n\x1a\n", 8),
        "brallo-record 2\nplayers 2\nseed 5\nconfig 40\nab\n",
        "brallo-record 2\nplayers 2\nseed 5\nconfig 2\nab",
        "brallo-record 2\nplayers 2\nseed 5\nconfig 2\nabc\n",
        "brallo-record 2\nplayers 2\nseed 5\nconfig 2\na\nc\n",
        head + "tick 1 ___ ___\ntick 3 ___ ___\n",
        head + "tick 1 ___ ___ ___\n",
        head + "tick 1 %G__ ___\n",
        head + "tick 1 ___ -\ntick 2 ___ ___\n",
        head + "tick 1 ___ ___\nend 2\n",
        head + "tick 1 ___ ___\nend 1\ntick 2 ___ ___\n",
        head + "tick 1 ___ ___\nend 1\nx",
        head + "tick 1 ___ ___\ndigest 1 0123456789abcdef\ndigest 1 0123456789abcdef\n",
        head + "tick 1 ___ ___\nresult 1 winner 2 points 1 0\n",
        head + "tick 1 " + std::string(200, '_') + "\n",
        ai.substr(0, ai.find("\nend ")) + "\nend 161\n",
        lyingDigest,
    };
    // Each case is first confirmed as refused by the whole-file reader, so that only the wording
    // is compared across the piece sizes.
    for (const std::string& bytes : cases) {
        // Escaped so that the control bytes and binary headers in the cases reach the test output
        // as printable text.
        SCOPED_TRACE(text::escapeBytes(bytes, 80));
        const Read whole = wholeFile(bytes);
        ASSERT_FALSE(whole.recording);
        // Pieces of 1, 5 and size + 1. The last feeds the whole input in a single call, or nothing
        // for the empty case.
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, bytes.size() + 1}) {
            EXPECT_EQ(inPieces(bytes, piece).error, whole.error) << "in pieces of " << piece;
        }
    }
}

TEST(RecordStream, LimitsHoldBeforeALineOrTheConfigurationIsComplete) {
    RecordLimits limits;
    limits.maxConfigBytes = 100;
    limits.maxPlayers = 4;
    // Feeds everything in one call and returns the message of the refusal, or an empty string if
    // none came. finish is never called, so these limits must be enforced by feed itself.
    auto error = [&](const std::string& bytes) {
        RecordReader reader(limits);
        try {
            reader.feed(bytes);
        } catch (const RecordError& e) {
            EXPECT_THROW(reader.feed("more"), RecordError) << "a refused stream stays refused";
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(error("brallo-record 2\nplayers 5\n").find("record line 2: bad number \"5\""),
              std::string::npos);
    EXPECT_NE(error("brallo-record 2\nplayers 4\nseed 1\nconfig 101\n").find("record line 4"),
              std::string::npos);
    EXPECT_NE(
        error("brallo-record 2\nplayers 4\nseed 1\nconfig 0\n\ntick 1 " + std::string(200, '_'))
            .find("record line 6: a line longer than 112 bytes"),
        std::string::npos)
        << "refused before its line end arrives";
    EXPECT_NE(error(std::string(100, 'x')).find("record line 1: a line longer than 64 bytes"),
              std::string::npos);

    // An endless line is refused while it arrives, holding no more than a line and a piece.
    RecordReader reader(limits);
    reader.feed("brallo-record 2\nplayers 4\nseed 1\nconfig 0\n\n");
    const std::string piece(10, 'x');
    int pieces = 0;
    try {
        // Pieces 0 to 10 add 110 bytes and are accepted. Piece 11 reaches 120 bytes and throws
        // before the increment, leaving pieces at 11.
        for (; pieces < 100000; ++pieces) reader.feed(piece);
    } catch (const RecordError&) {
    }
    EXPECT_EQ(pieces, 11) << "the 12th piece makes 120 bytes, past the 112 of four players";
}

}  // namespace
}  // namespace brallo::record
