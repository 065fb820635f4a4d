#pragma once
// A command line run through the system's shell (/bin/sh -c on POSIX
// systems, cmd /c on Windows) with extra environment variables, its output
// kept (the first kMaxOutput bytes), a time limit, and a stop from another
// thread: the production line's hook before each attempt (power-cycling a
// board's hub port, say). A command cut short is killed with everything it
// started. Each platform defines RunShellCommand (platform/platform.h).

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct ShellResult {
  enum class End { kExited, kTimedOut, kStopped, kNotStarted };
  End end = End::kNotStarted;
  int exitCode = -1;   // kExited: the command's exit code
  std::string output;  // standard output and standard error together
  std::string error;   // kNotStarted: why
};

inline constexpr std::size_t kMaxShellOutput = 16 * 1024;

using ShellEnvironment = std::vector<std::pair<std::string, std::string>>;

}  // namespace velmora
