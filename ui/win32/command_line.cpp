#include "ui/win32/command_line.h"

#include <cstring>

namespace velmora::ui {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
        std::strcmp(argument, "/?") == 0) {
      result.help = true;
    } else if (std::strcmp(argument, "--port") == 0 && i + 1 < argc) {
      result.extraPorts.emplace_back(argv[++i]);
    } else if (std::strcmp(argument, "--port") == 0) {
      result.error = "--port needs a port name";
    } else {
      result.error = std::string("unknown argument '") + argument + "'";
    }
    if (!result.error.empty()) break;
  }
  return result;
}

}  // namespace velmora::ui
