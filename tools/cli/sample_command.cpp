// velmora-cli sample: writes a sample firmware file, for trying Velmora without one.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/samples/firmware_builder.h"

namespace velmora::cli {

namespace {

// The size range stated here is the one RunSample passes to WholeNumber, so a change to either
// limit has to be made in both places.
constexpr char kSampleUsage[] =
    "usage: velmora-cli sample OUT [--sealed] [--size BYTES]\n"
    "\n"
    "Writes a sample plain firmware file (or a sealed one) to OUT.\n"
    "--size makes a file of exactly BYTES (16 to 64 MiB) whose records fill it.\n"
    "exit codes: 0 written; 2 usage error or OUT cannot be written.\n";

}  // namespace

int RunSample(const Args& args) {
  std::string path;
  bool sealed = false;
  long size = 0;
  CommandLine commandLine("sample", kSampleUsage);
  commandLine.Bind("OUT", path);
  commandLine.Bind("sealed", sealed);
  // The lower bound of 16 leaves 0 free to mean that --size was not given, which is how the choice
  // of builder below reads it.
  commandLine.Bind("size", size)->check(WholeNumber(16, 64 * 1024 * 1024));
  // A value from Parse is the exit code to end with, so the command returns before anything is
  // built or written.
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (path.empty()) return commandLine.UsageError("name the file to write (velmora-cli sample OUT)");
  const auto bytes = size > 0 ? (sealed ? samples::SizedSealedFirmware(static_cast<std::size_t>(size))
                                         : samples::SizedPlainFirmware(static_cast<std::size_t>(size)))
                              : (sealed ? samples::SampleSealedFirmware() : samples::SamplePlainFirmware());
  // Through the atomic replacement: a failed write never leaves a half sample behind.
  if (std::string error; !ReplaceFileContents(path, bytes, error)) {
    PrintError(error);
    // A failed write shares its exit code with a usage error, as the usage text promises.
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace velmora::cli
