#pragma once
// Where velmora-cli flash takes its settings from besides its command line:
// VELMORA_* environment variables, then one configuration file (--config
// FILE, else velmora.toml in the current folder, else the user's). The
// command line wins over the environment, which wins over the file, so a
// station is set up once in its file and a run changes what it needs.
// A setting that runs a program (before-each) is never taken from a
// velmora.toml that merely sits in the current folder: a firmware archive
// unpacked there could ship one. Each file read is named on standard error.

#include <map>
#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/settings_table.h"

namespace velmora::cli {

class FlashSettings {
 public:
  // Reads the environment and finds and reads the configuration file for
  // args (the command line after "flash"); the exit code when one of them
  // is wrong (exit 2, the line printed).
  ExitNow Prepare(const Args& args);
  // The command line with the environment's and then the file's settings
  // added as options, where the command line does not give them.
  const Args& Arguments() const { return arguments_; }
  // Where a setting in force came from: "command line", the environment
  // variable, "FILE:LINE", or "default".
  std::string Origin(const std::string& key) const;
  // The configuration file read, or empty when there is none.
  const std::string& File() const { return file_; }

 private:
  enum class Place { kNamed, kFolder, kUser };

  bool OnCommandLine(const std::string& key) const;
  bool SetAbove(const std::string& key) const;  // on the command line or by a variable
  void Add(const Setting& setting, const std::string& value);
  ExitNow FindFile();
  ExitNow ReadEnvironment();
  ExitNow ReadFile();

  Args given_;
  std::vector<std::string> added_;  // the environment's and the file's, as options
  Args arguments_;
  std::string file_;
  Place place_ = Place::kNamed;
  std::map<std::string, int> fileLines_;                // the file's keys in force and their lines
  std::map<std::string, std::string> fromEnvironment_;  // key -> variable
};

}  // namespace velmora::cli
