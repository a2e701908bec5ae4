// The error of a command line a program cannot run with, without CLI11 so the programs' option
// headers can name it. Thrown by cli.h's parseOrThrow and the programs' own checks after it;
// caught by each program's main.
#pragma once

#include <stdexcept>

namespace brallo::cli {

/// A command line the program cannot run with: its main prints the message and exits with
/// status 2.
struct OptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace brallo::cli
