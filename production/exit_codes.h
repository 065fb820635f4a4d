#pragma once
// How a run ends, as a number a script reads: velmora-cli's documented exit codes.

namespace velmora {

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
inline constexpr int kExitOutputClosed = kExitSignalBase + 13;  // as SIGPIPE would end it

}  // namespace velmora
