// velmora-cli simulate and doctor on Windows: the simulated device lives on a
// pseudo-terminal, which Windows does not have, and the doctor's checks are
// Linux's (groups, udev, ModemManager, brltty).

#include <cstdio>

#include "tools/cli/commands.h"

namespace velmora::cli {

int RunSimulate(const Args&) {
  PrintError("simulate needs a pseudo-terminal, which Windows does not have: run velmora-cli simulate on Linux, "
             "or flash a real board");
  return kExitUsage;
}

int RunDoctor(const Args&) {
  PrintError("doctor checks Linux systems; on Windows, Device Manager shows the COM ports and their drivers");
  return kExitUsage;
}

}  // namespace velmora::cli
