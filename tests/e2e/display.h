// The window client's test bench: a virtual X server (Xvfb) on a free display number, and
// xdotool commands on it. Used by the end-to-end tests that drive the real client's window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace brallo::e2e {

/// Xvfb on the first display number that nobody holds; stopped with the object.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const ScratchDir& dir);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool up() const { return child_ != nullptr; }
    const std::string& name() const { return name_; }

    static std::string xvfbPath() { return findProgram("Xvfb"); }
    /// The program's path in /usr/bin, /usr/local/bin or /bin; empty when it is in none.
    static std::string findProgram(const std::string& name);

  private:
    std::unique_ptr<Process> child_;
    std::string name_;
};

/// Runs one xdotool command on `display` (waiting at most 10 s); its standard output.
std::string xdotool(const ScratchDir& dir, const std::string& display,
                    const std::vector<std::string>& args);

/// The visible window of process `pid` on the display, once it shows (within 20 s); empty
/// when none did.
std::string windowOf(const ScratchDir& dir, const std::string& display, pid_t pid);

}  // namespace brallo::e2e
