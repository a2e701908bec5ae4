// What the end-to-end tests share beside the launchers of tests/support: a scratch folder, file
// and line helpers, bounded waits, the relay recording into the scratch folder, and the paths of
// the programs under test. Used by every test in this folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "relay_process.h"

namespace brallo::e2e {

using namespace std::chrono_literals;

/// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

using support::Process;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::vector<std::string> lines(const std::string& text);
/// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix);

/// Polls `done` every 10 ms until it holds or `limit` passed; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

/// brallo-relay on 127.0.0.1 at a port the system picked, recording into `dir`/records, its
/// log in `dir`/relay.err; `extra` options are added at the end.
class Relay : public support::RelayProcess {
  public:
    Relay(const ScratchDir& dir, int32_t players, int32_t tickMs, uint32_t seed,
          const std::string& configFile = "", const std::vector<std::string>& extra = {});
    /// The one record file in the record folder; empty when there is none yet.
    std::string recordFile() const;

  private:
    std::string recordDir_;
};

/// Paths of the programs under test and the data folder, as the build gives them.
using support::relayPath;
std::string botPath();
std::string clientPath();
std::string dataDir();

/// True when a program of that name is on the PATH.
bool haveProgram(const std::string& name);

}  // namespace brallo::e2e
