// Fuzz target for match records as the replay reads them: the lenient reader (a record cut short
// reads up to its last whole tick) must agree with the strict one wherever the file is whole,
// and what it reads must come back unchanged through the writer, also when that copy is cut at
// any byte after its header. Built only by the fuzz build (fuzz/run).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "brallo/record/record.h"

namespace {

using brallo::record::RecordError;
using brallo::record::Recording;

void require(bool holds) {
    if (!holds) std::abort();
}

std::optional<Recording> read(std::string_view text, bool lenient) {
    std::istringstream in{std::string(text)};
    try {
        return lenient ? brallo::record::readRecordingUpToCut(in)
                       : brallo::record::readRecording(in);
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

// The record written again; `headerBytes` tells where its tick lines begin.
std::string rewrite(const Recording& r, std::size_t& headerBytes) {
    std::ostringstream out;
    brallo::record::RecordWriter writer(out);
    require(writer.header(r.players, r.seed, r.config));
    headerBytes = writer.wholeBytes();
    for (const auto& tick : r.ticks) {
        std::vector<std::optional<std::string>> commands;
        for (const auto& c : tick) commands.push_back(c.empty() ? std::nullopt : std::optional(c));
        require(writer.tick(commands));
    }
    if (r.finished) require(writer.end());
    require(writer.wholeBytes() == out.str().size());
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cutAt = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<Recording> lenient = read(text, true);
    std::optional<Recording> strict = read(text, false);
    if (!lenient) {
        require(!strict);  // the lenient reader refuses nothing the strict one takes
        return 0;
    }
    const bool torn = !text.empty() && text.back() != '\n';
    require(lenient->cutShort.has_value() == (torn || !lenient->finished));
    if (strict) {
        require(strict->ticks == lenient->ticks && strict->finished == lenient->finished);
    } else {
        require(torn);  // a torn last line is all the strict reader may refuse more
    }

    std::size_t headerBytes = 0;
    const std::string copy = rewrite(*lenient, headerBytes);
    std::optional<Recording> again = read(copy, false);
    require(again && again->players == lenient->players && again->seed == lenient->seed &&
            again->config == lenient->config && again->ticks == lenient->ticks &&
            again->finished == lenient->finished);

    // Cut anywhere after the header, as a full disk would: a prefix of the ticks.
    const std::size_t cut = headerBytes + (copy.size() - headerBytes) * cutAt / 255;
    std::optional<Recording> prefix = read(std::string_view(copy).substr(0, cut), true);
    require(prefix && prefix->ticks.size() <= lenient->ticks.size());
    for (std::size_t t = 0; t < prefix->ticks.size(); ++t)
        require(prefix->ticks[t] == lenient->ticks[t]);
    require(cut == copy.size() || prefix->cutShort);
    return 0;
}
