/*
 * Wraps a CLI11 parser so that a command's options come from its settings table. A command first
 * binds every setting to a variable, then calls Parse, and only after that asks for counts or
 * order. Mistakes in the program throw std::logic_error, while mistakes of the user become one
 * printed line and an exit code.
 */
#include "tools/cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora::cli {

// The table is looked up with command_, as the parameter has been moved from by then; this relies
// on command_ being declared before table_.
CommandLine::CommandLine(std::string command, std::string usage, const std::vector<Setting>* table)
    : command_(std::move(command)),
      usage_(std::move(usage)),
      table_(table ? table : CommandSettingsOf(command_)),
      app_("velmora-cli " + command_) {
  app_.set_help_flag("-h,--help");
  // Options take one value each time they are named; repeating one adds to a list.
  app_.allow_windows_style_options(false);
}

const Setting& CommandLine::Find(const std::string& name) const {
  if (table_) {
    for (const Setting& setting : *table_) {
      if (name == setting.name) return setting;
    }
  }
  throw std::logic_error(command_ + ": " + name + " is not in the command's settings table");
}

// CLI11 reads "-p,--port" as two names of one option, and a name without dashes as a positional
// argument.
std::string CommandLine::Names(const Setting& setting) {
  if (setting.Positional()) return setting.name;
  return (setting.shortName ? std::string(setting.shortName) + "," : "") + setting.Option();
}

std::size_t CommandLine::Count(const std::string& name) const {
  const auto found = bound_.find(name);
  return found == bound_.end() ? 0 : found->second->count();
}

// An option given twice is listed twice. Options that were not bound, such as the help flag, are
// left out.
std::vector<std::string> CommandLine::ParseOrder() const {
  std::vector<std::string> names;
  for (const CLI::Option* option : app_.parse_order()) {
    for (const auto& [name, bound] : bound_) {
      if (bound == option) names.push_back(name);
    }
  }
  return names;
}

ExitNow CommandLine::Parse(const Args& args) {
  // Checked before the arguments are read, so a forgotten binding shows on any run, even with
  // --help.
  for (const Setting& setting : table_ ? *table_ : std::vector<Setting>{}) {
    if (!bound_.count(setting.name)) {
      throw std::logic_error(command_ + ": the table's " + setting.name + " is not read by the command");
    }
  }
  try {
    app_.parse(std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 takes them last first
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler must stay first, or --help would end as
    // a usage error.
    std::fputs(usage_.c_str(), stdout);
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
        // strtol reports overflow only through errno, which is why it is cleared first. Empty text
        // needs its own test because end then points at the terminator, while "12x" stops at the
        // x.
        if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
          return "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                 text + "'";
        }
        // An empty string tells CLI11 that the value is accepted.
        return {};
      },
      "N");
}

}  // namespace velmora::cli
