#pragma once
// A command line run through the system's shell (/bin/sh -c on POSIX
// systems, %SystemRoot%\System32\cmd.exe /s /c on Windows) with extra
// environment variables, the end of its output kept (the last
// kMaxShellOutput bytes: a reason is usually printed last), a time limit,
// and a stop from another thread: the production line's hook before each
// attempt (power-cycling a board's hub port, say). A command cut short is
// killed with everything it started. Each platform defines RunShellCommand
// (platform/platform.h).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct ShellResult {
  enum class End { kExited, kTimedOut, kStopped, kNotStarted };
  End end = End::kNotStarted;
  int exitCode = -1;   // kExited: the command's exit code
  std::string output;  // standard output and standard error together, UTF-8 where the system's text was not
  std::string error;   // kNotStarted: why
  // kExited: the shell had exited but something it started still held its
  // output open after kShellOutputGrace; what that wrote later was not read.
  bool outputLeftOpen = false;
};

inline constexpr std::size_t kMaxShellOutput = 16 * 1024;
// How long the output may stay open once the shell itself has exited: long
// enough for the last of its writes, short enough that a background process
// it left (a daemon, `sleep 60 &`) costs the attempt nothing.
inline constexpr std::chrono::milliseconds kShellOutputGrace{200};

using ShellEnvironment = std::vector<std::pair<std::string, std::string>>;

// Adds count bytes to kept, a command's output so far, keeping only its last
// kMaxShellOutput bytes.
inline void KeepOutputTail(std::string& kept, const char* bytes, std::size_t count) {
  if (count >= kMaxShellOutput) {
    kept.assign(bytes + (count - kMaxShellOutput), kMaxShellOutput);
    return;
  }
  kept.append(bytes, count);
  if (kept.size() > kMaxShellOutput) kept.erase(0, kept.size() - kMaxShellOutput);
}

}  // namespace velmora
