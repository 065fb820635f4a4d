// velmora-cli sample: writes a sample firmware file, for trying Velmora without one.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/cli/commands.h"
#include "tools/samples/firmware_builder.h"

namespace velmora::cli {

int RunSample(const Args& args) {
  std::string path;
  bool sealed = false;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs("usage: velmora-cli sample OUT [--sealed]\n\nWrites a sample plain firmware file "
                 "(or a sealed one) to OUT.\nexit codes: 0 written; 2 usage error or OUT cannot be written.\n",
                 stdout);
      return kExitOk;
    }
    if (arg == "--sealed") {
      sealed = true;
    } else if (path.empty() && !arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      PrintError("sample: unexpected argument '" + arg + "'");
      return kExitUsage;
    }
  }
  if (path.empty()) {
    PrintError("sample: name the file to write (velmora-cli sample OUT)");
    return kExitUsage;
  }
  const auto bytes = sealed ? samples::SampleSealedFirmware() : samples::SamplePlainFirmware();
  if (!samples::WriteFile(path, bytes)) {
    PrintError("cannot write " + path + ": " + std::strerror(errno));
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace velmora::cli
