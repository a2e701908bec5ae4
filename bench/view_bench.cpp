// The viewer's speed on a one-hour record (225,000 ticks of 4 players, random commands of the
// bot's driver): opening it (reading, playing it once for the timeline and the kept copies),
// seeking to random ticks, and exporting PNG frames against the match's real time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

#include "brallo/playback/playback.h"
#include "brallo/playback/record_file.h"
#include "brallo/record/record.h"
#include "drivers.h"
#include "view/core/export.h"

namespace {

using namespace brallo;

constexpr int32_t players = 4;
constexpr int64_t hourTicks = 225'000;
const std::string dataDir = BRALLO_DATA_DIR;

const std::string& hourRecord() {
    static const std::string text = [] {
        std::vector<std::unique_ptr<bot::Driver>> drivers;
        for (int32_t p = 0; p < players; ++p) drivers.push_back(bot::makeRandomDriver(100 + p));
        game::World idle;  // the random driver does not look at the world
        std::ostringstream out;
        record::RecordWriter writer(out);
        writer.header(players, 12345,
                      "mode m\nmap map1\nwinPoints 1000000\ngoldList {purpleBall}\n"
                      "silverList {fireBall}\n");
        for (int64_t t = 0; t < hourTicks; ++t) {
            std::vector<std::optional<std::string>> commands;
            for (auto& d : drivers) commands.emplace_back(d->command(idle));
            writer.tick(commands);
        }
        writer.end();
        return out.str();
    }();
    return text;
}

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct Opened {
    playback::RecordFile file;
    std::unique_ptr<playback::Playback> playback;
};

Opened open() {
    Opened o;
    o.file = playback::readRecordFile(hourRecord());
    o.playback = std::make_unique<playback::Playback>(o.file.record, dataDir);
    return o;
}

void BM_OpenHourRecordAndTimeline(benchmark::State& state) {
    hourRecord();
    for (auto _ : state) {
        Opened o = open();
        benchmark::DoNotOptimize(o.playback->events().size());
    }
    state.counters["ticks"] = static_cast<double>(hourTicks);
}
BENCHMARK(BM_OpenHourRecordAndTimeline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SeekHourRecord(benchmark::State& state) {
    static Opened o = open();
    std::mt19937 pick(7);
    std::uniform_int_distribution<int64_t> tick(0, o.playback->lastTick());
    int64_t worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        playback::State s = o.playback->at(tick(pick));
        benchmark::DoNotOptimize(s.world.players.data());
        worst = std::max<int64_t>(
            worst, std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
    }
    state.counters["worst_ms"] = static_cast<double>(worst) / 1000.0;
}
BENCHMARK(BM_SeekHourRecord)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();

// 500 frames (8 s of the match) written as PNG pictures into a scratch folder.
void BM_ExportFrames(benchmark::State& state) {
    static Opened o = open();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brallo-view-bench-" + std::to_string(getpid()));
    view::ViewOptions options;
    options.dataDir = dataDir;
    options.framesDir = dir.string();
    options.from = 100000;
    options.to = options.from + 499;
    std::ostringstream log;
    int64_t frames = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) frames += view::exportFrames(*o.playback, options, log);
    // On a busy machine the wall clock mostly measures the other programs; the CPU time of all
    // threads per frame tells what two free cores would do (2,000 ms of CPU a second).
    const double cpuPerFrame = (processCpuMs() - cpuBefore) / static_cast<double>(frames);
    state.counters["cpu_ms_per_frame"] = cpuPerFrame;
    state.counters["x_real_time_2_free_cores"] = 2000.0 / cpuPerFrame / 62.5;
    std::filesystem::remove_all(dir);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // The match runs 62.5 frames a second; this is how many times faster the export is.
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(frames) / 62.5, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportFrames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
