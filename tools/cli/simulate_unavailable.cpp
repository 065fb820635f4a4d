// velmora-cli simulate on Windows: the simulated device lives on a
// pseudo-terminal, which Windows does not have.

#include <cstdio>

#include "tools/cli/commands.h"

namespace velmora::cli {

int RunSimulate(const Args&) {
  PrintError("simulate needs a pseudo-terminal, which Windows does not have: run velmora-cli simulate on Linux, "
             "or flash a real board");
  return kExitUsage;
}

}  // namespace velmora::cli
