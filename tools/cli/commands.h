#pragma once
// The subcommands of velmora-cli and the exit codes they share.

#include <string>
#include <vector>

namespace velmora::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFirmwareInvalid = 1,
  kExitUsage = 2,
  kExitPortError = 3,
  kExitNoAnswer = 4,
  kExitNotVerified = 1,  // simulate: the image did not arrive whole
  kExitInterrupted = 130,
};

// A run stopped by a signal exits with 128 + its number, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

using Args = std::vector<std::string>;

int RunInspect(const Args& args);
int RunSample(const Args& args);
int RunFlash(const Args& args);
int RunSimulate(const Args& args);
int RunPorts(const Args& args);
int RunDoctor(const Args& args);

// Prints "velmora-cli: message" to standard error.
void PrintError(const std::string& message);

}  // namespace velmora::cli
