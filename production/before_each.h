#pragma once
// The command before each attempt (--before-each): how a run of it ended,
// told as one line for a person and the record. The command runs on the
// port set-up's thread; what it did decides whether the attempt goes on.

#include <atomic>
#include <functional>
#include <string>

#include "download/shell_command.h"

namespace velmora::production {

// Runs a command through the system's shell: RunShellCommand, or a test's stand-in.
using ShellRunner = std::function<ShellResult(const std::string& command, const ShellEnvironment& environment,
                                              int timeoutMilliseconds, const std::atomic<bool>& stop)>;

// What a run of the command before an attempt means for the attempt.
struct HookOutcome {
  std::string failure;  // why the attempt must not go on; empty when it may
  std::string remark;   // what a person should know although the attempt goes on
};

// The most of the command a message repeats, and of what the command said:
// a message is one line, and a record must stay readable.
inline constexpr std::size_t kMaxCommandShown = 200;
inline constexpr std::size_t kMaxOutputShown = 300;

// The outcome of run, the command before attempt `attempt`, which had
// `seconds` to finish.
HookOutcome DescribeHookRun(const std::string& command, int attempt, double seconds, const ShellResult& run);

}  // namespace velmora::production
