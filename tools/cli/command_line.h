#pragma once
// Every velmora-cli command reads its arguments through one table of
// options (CLI11): --help prints the command's own usage text (which also
// documents its exit codes), and an unknown option, a missing value or a
// value of the wrong form is one line on standard error and exit code 2.

#include <string>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.h"

namespace velmora::cli {

// A command's table: an App without CLI11's own help, whose --help prints usage.
class CommandLine {
 public:
  CommandLine(std::string command, const char* usage);
  CLI::App& Options() { return app_; }
  // The exit code when the command ends here (help printed, or a usage error).
  ExitNow Parse(const Args& args);
  // A usage error found after parsing: the line, and exit code 2.
  int UsageError(const std::string& message) const;

 private:
  const std::string command_;
  const char* const usage_;
  CLI::App app_;
};

// A whole number from min to max, as an option's check.
CLI::Validator WholeNumber(long min, long max);

}  // namespace velmora::cli
