#pragma once
// Every velmora-cli command reads its arguments through one table of
// options (CLI11): --help prints the command's own usage text (which also
// documents its exit codes), and an unknown option, a missing value or a
// value of the wrong form is one line on standard error and exit code 2.
// The options come from the command's entry in the settings table
// (settings_table.h): a command binds each of them to its variable by name,
// and one it does not bind, or one the table lacks, is a programming fault
// found by the first run of the command.

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.h"
#include "tools/cli/settings_table.h"

namespace velmora::cli {

// A command's table: an App without CLI11's own help, whose --help prints usage.
class CommandLine {
 public:
  // table: the settings it reads, when not the command's own (flash reads
  // every key a shared configuration file may hold).
  CommandLine(std::string command, std::string usage, const std::vector<Setting>* table = nullptr);
  CLI::App& Options() { return app_; }
  // Adds the table's option (or argument) name, read into target: a flag
  // for a switch (target a bool), else an option taking a value.
  template <typename T>
  CLI::Option* Bind(const std::string& name, T& target) {
    const Setting& setting = Find(name);
    if ((setting.kind == SettingKind::kSwitch) != std::is_same_v<T, bool>) {
      throw std::logic_error(command_ + ": " + name + " is bound to a variable of another kind than its table's");
    }
    CLI::Option* option;
    if constexpr (std::is_same_v<T, bool>) {
      option = app_.add_flag(Names(setting), target);
    } else {
      option = app_.add_option(Names(setting), target);
    }
    bound_[name] = option;
    return option;
  }
  // How many times the option was given (after Parse).
  std::size_t Count(const std::string& name) const;
  // The names of the options given, in the order given (after Parse).
  std::vector<std::string> ParseOrder() const;
  // The exit code when the command ends here (help printed, or a usage error).
  ExitNow Parse(const Args& args);
  // A usage error found after parsing: the line, and exit code 2.
  int UsageError(const std::string& message) const;

 private:
  const Setting& Find(const std::string& name) const;
  static std::string Names(const Setting& setting);

  const std::string command_;
  const std::string usage_;
  const std::vector<Setting>* table_;
  std::map<std::string, CLI::Option*> bound_;
  CLI::App app_;
};

// A whole number from min to max, as an option's check.
CLI::Validator WholeNumber(long min, long max);

}  // namespace velmora::cli
