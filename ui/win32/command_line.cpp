/*
 * Sorts the arguments in one pass that stops at the first error, and separately works out the
 * folder a path belongs to.
 */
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
      // The next argument is taken whatever it looks like, so "--port --help" adds a port named
      // "--help".
      result.extraPorts.emplace_back(argv[++i]);
    } else if (std::strcmp(argument, "--port") == 0) {
      result.error = "--port needs a port name";
    } else if (argument[0] == '-' || argument[0] == '\0') {
      // Refusing an empty argument here lets an empty path mean that none was given.
      result.error = std::string("unknown argument '") + argument + "'";
    } else if (!result.path.empty()) {
      result.error = std::string("one file only: '") + result.path + "' and '" + argument + "'";
    } else {
      result.path = argument;
    }
    if (!result.error.empty()) break;
  }
  return result;
}

std::string FolderToWorkIn(const std::string& path, bool isFolder) {
  if (isFolder) return path;
  const std::size_t separator = path.find_last_of("\\/");
  const bool drive = path.size() >= 2 && path[1] == ':';
  // "C:qor.bin" has no separator and gives "C:", the current folder on that drive.
  if (separator == std::string::npos) return drive ? path.substr(0, 2) : std::string();
  // A file at the top of a drive ("C:\qor.bin", "\qor.bin"): the root keeps its separator.
  const bool root = separator == 0 || (drive && separator == 2);
  return path.substr(0, root ? separator + 1 : separator);
}

}  // namespace velmora::ui
