// A started match's record file: opened at the start, written through brallo-record by the
// match's ticks, and cut back to its last whole line when a write fails.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "relay.h"
#include "relay_state.h"

namespace brallo::relay {

void Relay::openRecord(Match& match) {
    if (settings_.recordDir.empty()) return;
    std::time_t wall = std::time(nullptr);
    std::tm local{};
    localtime_r(&wall, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string path = settings_.recordDir + "/match-" + stamp + "-" + std::to_string(::getpid()) +
                       "-" + std::to_string(match.id) + ".txt";
    match.file.open(path, std::ios::binary | std::ios::trunc);
    if (!match.file) {
        log_("match " + std::to_string(match.id) + ": cannot write record " + path);
        return;
    }
    match.recordPath = path;
    match.record = std::make_unique<record::RecordWriter>(match.file);
    // fast protocol hook: a fast match's record may hold desync lines; people hook: one with
    // clients of version 2 names and chat lines too.
    const int version = match.people ? record::recordVersionPeople
                        : match.fast ? record::recordVersionDesyncs
                                     : record::recordVersion;
    if (!match.record->header(static_cast<std::int32_t>(match.slots.size()), match.seed,
                              match.config->text, version) ||
        (match.people && !writeNames(match, *match.record))) {
        recordFailed(match);
        return;
    }
    log_("match " + std::to_string(match.id) + " recorded in " + path);
}

// A write failed (a full disk, the file-size limit): the record ends here, cut back to its last
// whole line, and the match plays on unrecorded. Said once now and again when the match ends.
void Relay::recordFailed(Match& match) {
    const int error = match.record->error();
    const std::int64_t ticks = match.record->ticks();
    const std::uint64_t whole = match.record->wholeBytes();
    match.record.reset();
    // Closed before the cut, so that bytes still buffered cannot land after it.
    match.file.close();
    std::error_code ignored;
    const std::string who = "match " + std::to_string(match.id) + ": ";
    if (whole == 0) {
        std::filesystem::remove(match.recordPath, ignored);
        log_(who + "cannot write record " + match.recordPath + ": " + std::strerror(error));
        return;
    }
    std::filesystem::resize_file(match.recordPath, whole, ignored);
    match.recordCutAfter = ticks;
    log_(who + "record " + match.recordPath + " cut short after tick " + std::to_string(ticks) +
         ": " + std::strerror(error) + "; the match plays on unrecorded");
}

}  // namespace brallo::relay
