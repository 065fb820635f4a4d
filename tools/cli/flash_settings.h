#pragma once
// Where velmora-cli flash takes its settings from besides its command line:
// VELMORA_* environment variables, then one configuration file (--config
// FILE, else velmora.toml in the current folder, else the user's). The
// command line wins over the environment, which wins over the file, so a
// station is set up once in its file and a run changes what it needs. The
// file's keys are the long option names; a key the program does not know,
// or a value of the wrong kind, is an error that names the file, line and key.

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.h"

namespace velmora::cli {

enum class SettingKind { kText, kTexts, kSeconds, kCount, kSwitch };

struct SettingKey {
  const char* name;         // the long option's name and the file's key
  const char* environment;  // its environment variable, or nullptr
  SettingKind kind;
  const char* fallback;     // what is in force when nothing sets it
};

// Every setting of flash, in the order its help lists them.
const std::vector<SettingKey>& FlashSettingKeys();

// Why values do not fit a kind ("needs a number of seconds ..."), or empty.
std::string ValueProblem(SettingKind kind, const std::vector<std::string>& values);

class FlashSettings {
 public:
  // Reads the environment and finds and reads the configuration file for
  // args (the command line after "flash"); the exit code when one of them
  // is wrong (exit 2, the line printed).
  ExitNow Prepare(const Args& args);
  // Lets table read the file's settings (those neither the command line nor
  // the environment gives) and accept --config.
  void Attach(CLI::App& table) const;
  // The command line with the environment's settings added after it.
  const Args& Arguments() const { return arguments_; }
  // Where a setting in force came from: "command line", the environment
  // variable, "FILE:LINE", or "default".
  std::string Origin(const std::string& key) const;
  // The configuration file read, or empty when there is none.
  const std::string& File() const { return file_; }

 private:
  bool OnCommandLine(const std::string& key) const;
  ExitNow ReadEnvironment();
  ExitNow ReadFile();

  Args given_;
  Args arguments_;
  std::string file_;
  std::vector<CLI::ConfigItem> fileItems_;   // the file's settings in force
  std::map<std::string, int> fileLines_;     // their keys and lines
  std::map<std::string, std::string> fromEnvironment_;  // key -> variable
};

}  // namespace velmora::cli
