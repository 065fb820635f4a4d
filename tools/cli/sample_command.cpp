// velmora-cli sample: writes a sample firmware file, for trying Velmora without one.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cli/commands.h"
#include "tools/samples/firmware_builder.h"

namespace velmora::cli {

int RunSample(const Args& args) {
  std::string path;
  bool sealed = false;
  long size = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs("usage: velmora-cli sample OUT [--sealed] [--size BYTES]\n\nWrites a sample plain firmware file "
                 "(or a sealed one) to OUT.\n--size makes a file of exactly BYTES whose records fill it.\nexit codes: 0 written; 2 usage error or OUT cannot be written.\n",
                 stdout);
      return kExitOk;
    }
    if (arg == "--sealed") {
      sealed = true;
    } else if (arg == "--size" && i + 1 < args.size()) {
      size = std::atol(args[++i].c_str());
      if (size < 16 || size > 64 * 1024 * 1024) {
        PrintError("sample: --size needs a length from 16 bytes to 64 MiB");
        return kExitUsage;
      }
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
  const auto bytes = size > 0 ? (sealed ? samples::SizedSealedFirmware(static_cast<std::size_t>(size))
                                         : samples::SizedPlainFirmware(static_cast<std::size_t>(size)))
                              : (sealed ? samples::SampleSealedFirmware() : samples::SamplePlainFirmware());
  if (!samples::WriteFile(path, bytes)) {
    PrintError("cannot write " + path + ": " + std::strerror(errno));
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace velmora::cli
