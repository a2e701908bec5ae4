/*
 * Runs a program as a child process with stdin fed from a pipe and stdout and stderr sent to
 * files; temporary files are made and later removed when no paths are given. Tests feed it input,
 * read its output by rereading those files, signal it and reap it. `wait` keeps the exit status
 * once reaped; `signal`, `running` and the destructor check that status, so nothing is sent to a
 * pid after it has been reaped. `readLine` keeps an offset into stdout, so each line is returned
 * once.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brallo::support {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `mkstemps` replaces XXXXXX to make a unique file and keeps the suffix whose length it is given.
// Only the name is kept; the child reopens the file with O_TRUNC.
std::string temporaryFile(const char* suffix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("brallo-process-XXXXXX" + std::string(suffix)))
            .string();
    int fd = ::mkstemps(pattern.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    ::close(fd);
    return pattern;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::vector<std::string>& env)
    : Process(Launch{argv, workDir, env, "", "", std::nullopt}) {}

Process::Process(Launch launch) : launch_(std::move(launch)) {
    // Only files made here go into `ownFiles_` and are removed later; paths the caller gives are
    // left in place.
    if (launch_.outPath.empty()) ownFiles_.push_back(launch_.outPath = temporaryFile(".out"));
    if (launch_.errPath.empty()) ownFiles_.push_back(launch_.errPath = temporaryFile(".err"));
    int input[2];
    // Both ends close on exec: the child keeps only its dup2 copy in descriptor 0, so the reader
    // sees end of file once the parent closes `in_`.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The argument array is built before fork, so the child needs no allocation for it.
    std::vector<char*> argv;
    for (const std::string& a : launch_.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on, apart from setenv in a fresh child.
        ::dup2(input[0], 0);
        int out = ::open(launch_.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(launch_.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit 126 means the output files could not be opened or the folder not entered; 127 means
        // exec failed.
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        if (::chdir(launch_.workDir.c_str()) != 0) ::_exit(126);
        for (const std::string& e : launch_.env) {
            auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    in_ = input[1];
    // A write to a process that has ended must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // Given input is written in full and stdin is closed at once, so the child sees end of file.
    if (launch_.input) {
        // The inputs the tests give are a line or two, far below the pipe's capacity.
        writeStdin(*launch_.input);
        closeStdin();
    }
}

Process::~Process() {
    // Only a child not yet reaped is killed and then waited for, at most five seconds.
    if (!status_ && pid_ > 0) {
        signal(SIGKILL);
        wait(std::chrono::seconds(5));
    }
    closeStdin();
    for (const std::string& file : ownFiles_) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

void Process::writeStdin(const std::string& text) {
    std::size_t done = 0;
    // Writing stops on the first error, such as EPIPE once SIGPIPE is ignored; any rest of the
    // text is dropped.
    while (in_ >= 0 && done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Process::closeStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Whether it had ended is asked before reading, so nothing it wrote is missed.
        bool ended = !running();
        std::string text = out();
        // The search starts at `outRead_`. With output "a\nb\n", the first call returns "a" and
        // moves the offset to 2; the next returns "b". A last line without a newline is never
        // returned.
        if (std::size_t nl = text.find('\n', outRead_); nl != std::string::npos) {
            std::string line = text.substr(outRead_, nl - outRead_);
            outRead_ = nl + 1;
            return line;
        }
        // Returns nothing once the child had ended, or once the deadline passes, without a full
        // line.
        if (ended || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Process::out() const {
    return readFile(launch_.outPath);
}

std::string Process::err() const {
    return readFile(launch_.errPath);
}

void Process::signal(int sig) {
    if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // The status is the exit code, or 128 plus the signal number; SIGKILL (9) gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // With a zero limit, the child is checked once and the call returns.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

// Checks without waiting; true until `wait` has reaped the child.
bool Process::running() {
    return !wait(std::chrono::milliseconds(0));
}

}  // namespace brallo::support
