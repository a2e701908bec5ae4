// Test helpers for real processes: start a program with its standard output and error output in
// files (so a chatty process never blocks on a full pipe), write to its standard input, read its
// output line by line with a time limit, signal it and wait for its exit status, bounded.
// Used by every test that runs a program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brallo::support {

class Process {
  public:
    struct Launch {
        std::vector<std::string> argv;
        std::string workDir = ".";
        std::vector<std::string> env;  ///< "NAME=value" added to the environment
        /// Files for the standard output and the error output; empty: a temporary file that
        /// goes with the Process.
        std::string outPath;
        std::string errPath;
        /// Given: the standard input reads this and then ends. Nothing: it stays open for
        /// writeStdin until closeStdin.
        std::optional<std::string> input = std::string();
    };

    explicit Process(Launch launch);
    /// Starts `argv[0]` with `argv` in `workDir`, with `env` added to the environment and the
    /// standard input open for writeStdin.
    Process(const std::vector<std::string>& argv, const std::string& workDir = ".",
            const std::vector<std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void writeStdin(const std::string& text);
    void closeStdin();
    /// The next line of standard output without its line end, or nothing when the process
    /// ended without writing another whole line or `limit` passed first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// Everything written to the standard output or the error output so far (after the
    /// process ended: all of it).
    std::string out() const;
    std::string err() const;

    void signal(int sig);
    /// The exit status, 128 + the signal for a killed process, or nothing when it is still
    /// running after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool running();
    pid_t pid() const { return pid_; }

  private:
    Launch launch_;
    std::vector<std::string> ownFiles_;  ///< temporary output files, removed at the end
    pid_t pid_ = -1;
    int in_ = -1;
    std::size_t outRead_ = 0;  ///< bytes of the standard output that readLine has passed
    std::optional<int> status_;
};

}  // namespace brallo::support
