/*
 * Turns the arguments into a WindowCommandLine, and separately decides which folder a given file
 * leads to. Parsing reports problems through the result's error fields and never looks at the file
 * system; FolderToWorkIn receives what stands at the path as a PathKind and works on the string
 * alone. Both refuse input by returning a text, not by throwing an exception of their own.
 */
#include "window/window_command_line.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace velmora {

namespace {

bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
         std::strcmp(argument, "/?") == 0;
}

// Whether name is wanted, to the letter or, where the system ignores case, to the letter but for case.
bool SameName(const std::string& name, const std::string& wanted, NameCase nameCase) {
  if (nameCase == NameCase::kExact) return name == wanted;
  // Folds ASCII letters only; other bytes must match exactly.
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

void Fail(WindowCommandLine& result, CommandLineError kind, std::string text) {
  result.error = kind;
  result.errorText = std::move(text);
}

}  // namespace

WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv,
                                         const std::function<std::vector<PortInfo>()>& describePorts,
                                         const std::vector<std::string>& toolkitOptions) {
  WindowCommandLine result;
  // Stays unset until a --port needs it, so an empty port list still counts as asked and is not
  // fetched again.
  std::optional<std::vector<PortInfo>> present;
  for (int i = 1; i < argc && result.error == CommandLineError::kNone; ++i) {
    const std::string argument = argv[i];
    if (IsHelp(argv[i])) {
      result.help = true;
      break;
    }
    if (argument == "--version") {
      result.version = true;
      break;
    }
    if (std::find(toolkitOptions.begin(), toolkitOptions.end(), argument) != toolkitOptions.end()) {
      // If the option comes last, this steps past argc and the loop simply ends.
      ++i;  // its value is the toolkit's too
    } else if (argument == "--port" && i + 1 < argc) {
      if (!present) present = describePorts();
      // The next argument is taken whatever it looks like, so "--port --version" treats
      // "--version" as the port name.
      const PortPattern port = ResolvePortPattern(argv[++i], *present);
      if (port.error.empty()) {
        result.extraPorts.push_back(port.path);
      } else {
        Fail(result, CommandLineError::kPort, port.error);
      }
    } else if (argument == "--port") {
      Fail(result, CommandLineError::kUsage, "--port needs a port name");
    } else if (argument.empty() || argument[0] == '-') {
      // Refusing empty arguments here lets an empty result.path mean that no file has been named
      // yet.
      Fail(result, CommandLineError::kUsage, "unknown option '" + argument + "'");
    } else if (!result.path.empty()) {
      Fail(result, CommandLineError::kUsage, "one file only: '" + result.path + "' and '" + argument + "'");
    } else {
      result.path = argument;
    }
  }
  return result;
}

WorkFolder FolderToWorkIn(const std::string& path, PathKind kind, NameCase nameCase) {
  if (kind == PathKind::kMissing) return {{}, "cannot open " + path + ": there is no such file or folder"};
  if (kind == PathKind::kFolder) return {path, {}};
  const std::size_t separator = path.find_last_of("\\/");
  const bool drive = path.size() >= 2 && path[1] == ':';
  // The name starts after the last separator, or after the colon when a drive has none:
  // "C:qor.bin" gives 2, a bare "qor.bin" gives 0.
  const std::size_t nameAt = separator != std::string::npos ? separator + 1 : drive ? 2 : 0;
  if (!SameName(path.substr(nameAt), kFirmwareFileName, nameCase)) {
    return {{}, path + " is not " + kFirmwareFileName + ": the window sends only the file named " +
                    kFirmwareFileName + " in the folder it works in. Name the firmware file " + kFirmwareFileName +
                    " and open that, or open its folder."};
  }
  // "C:qor.bin" yields "C:", the current folder of that drive, while a bare name yields an empty
  // folder.
  if (separator == std::string::npos) return {drive ? path.substr(0, 2) : std::string(), {}};
  // A file at the top of a drive ("C:\qor.bin", "\qor.bin"): the root keeps its separator.
  const bool root = separator == 0 || (drive && separator == 2);
  // "C:\qor.bin" has its separator at 2 and yields "C:\"; without it, "C:" would mean that drive's
  // current folder. "/a/qor.bin" has it at 2 as well, but no drive, and yields "/a".
  return {path.substr(0, root ? separator + 1 : separator), {}};
}

}  // namespace velmora
