#include "tools/cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora::cli {

CommandLine::CommandLine(std::string command, const char* usage)
    : command_(std::move(command)), usage_(usage), app_("velmora-cli " + command_) {
  app_.set_help_flag("-h,--help");
  // Options take one value each time they are named; repeating one adds to a list.
  app_.allow_windows_style_options(false);
}

ExitNow CommandLine::Parse(const Args& args) {
  try {
    app_.parse(std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 takes them last first
  } catch (const CLI::CallForHelp&) {
    std::fputs(usage_, stdout);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  return std::nullopt;
}

int CommandLine::UsageError(const std::string& message) const {
  PrintError(command_ + ": " + message + " (see velmora-cli " + command_ + " --help)");
  return kExitUsage;
}

CLI::Validator WholeNumber(long min, long max) {
  return CLI::Validator(
      [min, max](const std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
          return "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                 text + "'";
        }
        return {};
      },
      "N");
}

}  // namespace velmora::cli
