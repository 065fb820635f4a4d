// velmora-cli station where this build has no station page.

#include "tools/cli/commands.h"

namespace velmora::cli {

int RunStation(const Args&) {
  PrintError("station: this build has no station page; run velmora-cli flash --station, or the Linux build's station");
  return kExitUsage;
}

}  // namespace velmora::cli
