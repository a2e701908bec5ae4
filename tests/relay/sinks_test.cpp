// The real relay when what it writes to cannot take it: a log on a pipe nobody reads, records
// that meet the file-size limit, records on a disk that fills up. A match plays on through each
// in step, the relay lives, nothing is lost without a word, and a cut record replays up to its
// last whole tick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "brallo/record/record.h"
#include "data_folder.h"
#include "process.h"
#include "relay_process.h"
#include "test_client.h"

namespace brallo::support {
namespace {

namespace fs = std::filesystem;

std::string commandOf(int player, long tick) {
    return {"_jc"[tick % 3], "_lr"[(tick + player) % 3], player ? 's' : '_'};
}

/// Two players in lockstep on a thread, each tick checking that each gets the other's command.
class Witness {
  public:
    Witness(std::uint16_t port, long ticks) : ticks_(ticks) {
        for (int p = 0; p < 2; ++p) peers_.push_back(std::make_unique<TestClient>(port));
        peers_[0]->setup();
        peers_[1]->setup();
        for (auto& peer : peers_)
            started_ = started_ && peer->receiveTick() == std::vector<std::string>{"GoOn"};
        lastTick_ = std::chrono::steady_clock::now().time_since_epoch().count();
        thread_ = std::thread([this] { play(); });
    }
    ~Witness() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    /// Ends the match: both players leave.
    void leave() {
        stop();
        peers_.clear();
    }
    bool started() const { return started_; }
    bool inStep() const { return inStep_; }
    long played() const { return played_; }
    bool done() const { return played_ >= ticks_ || !inStep_; }
    /// Time since the last tick completed.
    std::chrono::steady_clock::duration sinceLastTick() const {
        return std::chrono::steady_clock::now().time_since_epoch() -
               std::chrono::steady_clock::duration(lastTick_.load());
    }
    bool waitFor(long ticks, std::chrono::seconds limit) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (played_ < ticks && inStep_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return played_ >= ticks;
    }

  private:
    void play() {
        for (long tick = 1; tick <= ticks_ && !stop_; ++tick) {
            for (int p = 0; p < 2; ++p) peers_[p]->send(commandOf(p, tick));
            for (int p = 0; p < 2; ++p) {
                if (peers_[p]->receiveTick() != std::vector<std::string>{std::to_string(1 - p),
                                                                         commandOf(1 - p, tick),
                                                                         "GoOn"}) {
                    inStep_ = false;
                    return;
                }
            }
            played_ = tick;
            lastTick_ = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    }

    long ticks_;
    std::vector<std::unique_ptr<TestClient>> peers_;
    bool started_ = true;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> inStep_{true};
    std::atomic<long> played_{0};
    std::atomic<std::chrono::steady_clock::rep> lastTick_{0};
};

/// A named pipe in a folder of its own, with its reading end open (so that a writer can open
/// it at once); read only when stderrText says so.
class Fifo {
  public:
    Fifo() {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("brallo-fifo-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        if (mkfifo(path().c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        fd_ = ::open(path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open fifo");
    }
    ~Fifo() {
        ::close(fd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path() const { return (dir_ / "err").string(); }
    /// Everything read so far, after reading what the pipe holds now.
    const std::string& text() {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            text_.append(buffer, static_cast<std::size_t>(n));
        return text_;
    }

  private:
    fs::path dir_;
    int fd_ = -1;
    std::string text_;
};

/// The relay with its error output on a pipe that this test reads only when it says so.
class PipedRelay {
  public:
    explicit PipedRelay(std::vector<std::string> options,
                        const std::vector<std::string>& prefix = {})
        : process_(launch(options, prefix, err_.path())) {
        std::regex listening("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::smatch m;
            std::string text = stderrText();
            if (std::regex_search(text, m, listening)) {
                port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("brallo-relay did not start: " + stderrText());
    }
    std::uint16_t port() const { return port_; }
    Process& process() { return process_; }
    /// Reads the pipe: everything the relay logged so far.
    std::string stderrText() { return err_.text(); }
    /// Ends the relay with SIGTERM; its exit status (nothing when it did not end in 10 s).
    std::optional<int> stop() {
        process_.signal(SIGTERM);
        return process_.wait(std::chrono::seconds(10));
    }
    /// The messages of the log lines that contain `containing`, without the time each line
    /// starts with (a line without one is kept whole, and fails the patterns that expect it).
    std::vector<std::string> lines(const std::string& containing) {
        static const std::regex time(
            "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ");
        std::vector<std::string> found;
        std::istringstream in(stderrText());
        for (std::string line; std::getline(in, line);) {
            if (line.find(containing) == std::string::npos) continue;
            std::smatch m;
            found.push_back(std::regex_search(line, m, time) ? m.suffix().str() : line);
        }
        return found;
    }

  private:
    static Process::Launch launch(const std::vector<std::string>& options,
                                  const std::vector<std::string>& prefix, const std::string& err) {
        Process::Launch launch;
        launch.argv = prefix;
        for (std::string a : {relayPath(), std::string("--port"), std::string("0"),
                              std::string("--bind"), std::string("127.0.0.1")})
            launch.argv.push_back(a);
        launch.argv.insert(launch.argv.end(), options.begin(), options.end());
        launch.errPath = err;
        return launch;
    }

    Fifo err_;
    Process process_;
    std::uint16_t port_ = 0;
};

/// A connection that is made within `limit` or not at all (-1): a relay that stopped
/// accepting fills its listen queue, and a plain connect would then wait for minutes.
int connectWithin(std::uint16_t port, std::chrono::milliseconds limit) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// 3,000 connect-and-close cycles, one log line each, with the log on a pipe that is not read:
// the pipe and the log's backlog hold some 2,000 of them. The witness match must not notice,
// and once the pipe is read again every line is either there or counted as dropped.
TEST(StuckLog, NeverStopsTheMatchesAndCountsWhatItDropped) {
    PipedRelay relay({"--players", "2", "--tick-ms", "2", "--seed", "3"});
    Witness witness(relay.port(), 1'000'000);
    ASSERT_TRUE(witness.started());
    ASSERT_TRUE(witness.waitFor(20, std::chrono::seconds(5)));
    relay.stderrText();  // the last read for a while

    constexpr int cycles = 3000;
    int done = 0;
    for (; done < cycles; ++done) {
        int fd = connectWithin(relay.port(), std::chrono::seconds(2));
        if (fd < 0) break;
        close(fd);
        if (done % 100 == 99 && witness.sinceLastTick() > std::chrono::seconds(2)) break;
    }
    EXPECT_EQ(done, cycles) << "the relay stopped accepting";
    const long before = witness.played();
    EXPECT_TRUE(witness.waitFor(before + 100, std::chrono::seconds(5)))
        << "the witness match stalled at tick " << witness.played();
    EXPECT_TRUE(witness.inStep());

    // Read again: what was kept comes out, then the count of what was not.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (relay.lines("lines dropped").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    witness.stop();
    EXPECT_EQ(relay.stop(), std::optional<int>(0));

    std::set<std::string> named;
    std::regex client("\\(client ([0-9]+)\\)");
    for (const auto& line : relay.lines("(client ")) {
        std::smatch m;
        if (std::regex_search(line, m, client)) named.insert(m[1]);
    }
    long dropped = 0;
    std::regex note("^log: ([0-9]+) lines dropped while the log output was not taking them$");
    for (const auto& line : relay.lines("lines dropped")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, note)) << line;
        dropped += std::stol(m[1]);
    }
    EXPECT_GT(dropped, 0) << "the pipe and the backlog held every line";
    // The count covers every line the backlog had no room for; on a loaded machine that may
    // include a line or two about the witness (a slow-pace warning), never a cycle's line lost.
    const long accounted = static_cast<long>(named.size()) + dropped;
    EXPECT_GE(accounted, done) << named.size() << " lines kept, " << dropped
                               << " counted as dropped";
    EXPECT_LE(accounted, done + 3)
        << named.size() << " lines kept, " << dropped << " counted as dropped";
}

// A stuck log must not keep the relay from ending either: what the sink does not take within the
// drain time is given up.
TEST(StuckLog, TheRelayStillEndsOnSigterm) {
    PipedRelay relay({"--players", "2"});
    relay.stderrText();               // the last read
    for (int i = 0; i < 1500; ++i) {  // more lines than the pipe holds
        int fd = connectWithin(relay.port(), std::chrono::seconds(2));
        if (fd < 0) break;
        close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    relay.process().signal(SIGTERM);
    // Waited for without reaping and without reading its error output, which would unstick it.
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < start + std::chrono::seconds(5)) {
        siginfo_t info{};
        ended = waitid(P_PID, static_cast<id_t>(relay.process().pid()), &info,
                       WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    RecordProperty("msToEnd", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
    EXPECT_TRUE(ended) << "the relay did not end within 5 s of SIGTERM with its log stuck";
    EXPECT_EQ(relay.process().wait(std::chrono::seconds(10)), std::optional<int>(0));
}

// The record directory on a small disk of its own (a tmpfs), when this process may mount one.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& size) {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("brallo-small-disk-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        const std::string options = "size=" + size;
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string path() const { return dir_.string(); }

  private:
    fs::path dir_;
    bool mounted_ = false;
    std::string why_;
};

/// A folder removed with everything in it.
class Folder {
  public:
    Folder() {
        static int counter = 0;
        dir_ = fs::temp_directory_path() /
               ("brallo-records-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path() const { return dir_.string(); }

  private:
    fs::path dir_;
};

std::string onlyFile(const std::string& dir) {
    std::vector<fs::path> files(fs::directory_iterator(dir), {});
    return files.size() == 1 ? files[0].string() : "";
}

/// A witness match of 1,500 ticks recorded in `recordDir` by `relay`, whose record cannot be
/// written whole; checks what the relay and the record say, and replays the record.
void expectRecordCutCleanly(PipedRelay& relay, const std::string& recordDir,
                            const std::string& error) {
    {
        Witness witness(relay.port(), 1500);
        ASSERT_TRUE(witness.started());
        EXPECT_TRUE(witness.waitFor(1500, std::chrono::seconds(60)))
            << "the match stopped at tick " << witness.played();
        EXPECT_TRUE(witness.inStep());
        witness.leave();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (relay.lines("match 1 ended").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto cut = relay.lines("cut short after tick");
    // Said at once, in the end line and in the summary.
    ASSERT_EQ(cut.size(), 3u) << relay.stderrText();
    EXPECT_EQ(cut[2].rfind("match 1 summary: ", 0), 0u) << cut[2];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cut[0], m,
                                  std::regex("^match 1: record .* cut short after tick ([0-9]+): " +
                                             error + "; the match plays on unrecorded$")))
        << cut[0];
    const long kept = std::stol(m[1]);
    EXPECT_GT(kept, 10);
    EXPECT_LT(kept, 1500);
    EXPECT_EQ(cut[1], "match 1 ended after 1500 ticks (record cut short after tick " +
                          std::to_string(kept) + ")");
    EXPECT_EQ(relay.stop(), std::optional<int>(0)) << "the relay must outlive its records";

    // The file ends with its last whole tick; both readers take it.
    const std::string file = onlyFile(recordDir);
    ASSERT_FALSE(file.empty());
    std::ifstream in(file, std::ios::binary);
    record::Recording recording = record::readRecording(in);
    ASSERT_EQ(recording.ticks.size(), static_cast<std::size_t>(kept));
    EXPECT_FALSE(recording.finished);
    for (long t = 1; t <= kept; ++t) {
        EXPECT_EQ(recording.ticks[t - 1],
                  (std::vector<std::string>{commandOf(0, t), commandOf(1, t)}))
            << "tick " << t;
    }

    // The maps the relay played (those of this build), so that the recorded digests reproduce.
    Process replay(std::vector<std::string>{BRALLO_BOT_PATH, "--replay", file});
    EXPECT_EQ(replay.wait(std::chrono::seconds(30)), std::optional<int>(0)) << replay.err();
    EXPECT_NE(replay.err().find("The record was cut short: it has no end line; replaying "
                                "its " +
                                std::to_string(kept) + " whole ticks"),
              std::string::npos)
        << replay.err();
    std::string summary;
    while (auto line = replay.readLine()) summary = *line;
    EXPECT_EQ(summary.rfind("summary ticks " + std::to_string(kept) + " ", 0), 0u) << summary;
}

// With a file-size limit in force a growing record used to raise SIGXFSZ, which ends a process.
TEST(RecordLimit, AtTheFileSizeLimitTheRecordEndsAndTheRelayLives) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
    Folder records;
    PipedRelay relay(
        {"--players", "2", "--tick-ms", "1", "--seed", "5", "--record", records.path()},
        {"/usr/bin/prlimit", "--fsize=16384"});
    expectRecordCutCleanly(relay, records.path(), "File too large");
    EXPECT_LE(fs::file_size(onlyFile(records.path())), 16384u);
}

TEST(RecordDisk, OnAFullDiskTheRecordEndsAtItsLastWholeTickAndSaysSo) {
    SmallDisk disk("16k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    PipedRelay relay({"--players", "2", "--tick-ms", "1", "--seed", "5", "--record", disk.path()});
    expectRecordCutCleanly(relay, disk.path(), "No space left on device");
}

}  // namespace
}  // namespace brallo::support
