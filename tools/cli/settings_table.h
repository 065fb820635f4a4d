#pragma once
// Every option of every velmora-cli command, described once: its name, the
// kind of value it takes, its help line, and for flash's settings the
// environment variable and whether a configuration file may set it. The
// option parser, the environment, the file's keys, velmora-cli config, the
// help texts and the bash completion are all made from these tables, so a
// new setting is one line here.

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::cli {

enum class SettingKind {
  kText,     // one text
  kTexts,    // one text or more (repeatable on the command line, a list in a file)
  kSeconds,  // a number of seconds above 0, up to a day
  kCount,    // a whole number from 0 to 1000
  kNumber,   // a whole number the command checks itself
  kSwitch,   // on or off
};

// What the completion offers for the option's value.
// What the completion offers for the option's value (or the argument).
enum class Completes { kNothing, kFile, kPort, kWords };

// Where a setting may come from besides the command line.
enum class SettingSource {
  kCommandLineOnly,  // neither the environment nor a file (--config itself)
  kAnyFile,          // also a configuration file, even one found in the current folder
  kTrustedFile,      // also a file named with --config or the user's own, never one
                     // that merely sits in the current folder: it runs a program
  kSecretFile,       // the same, since it carries credentials or says whom to trust with them
  kWrittenFile,      // the same, since it names a file that is written (records appended)
  kOpensNetwork,     // the same, since it can open the station to the network
  kAnyFileNoUser,    // any file, but one in the current folder only without a user in it
                     // (a URL whose user's password would go where that file says)
};

struct Setting {
  const char* name;         // the long option without its dashes ("port"), the file's key;
                            // or an argument's name in capitals ("FILE")
  SettingKind kind;
  const char* value;        // the value's name in the help ("PORT"), or "" for a switch
  const char* help;         // the help's text, as one line; the help wraps it
  const char* environment;  // its VELMORA_* variable, or nullptr
  SettingSource source;
  const char* fallback;     // what is in force when nothing sets it (velmora-cli config)
  Completes completes;
  const char* shortName;    // "-v", or nullptr
  const char* words = nullptr;  // the words offered for Completes::kWords ("summary")
  bool stationOnly = false;     // used by velmora-cli station only (flash ignores it in a file)

  bool Positional() const;  // an argument ("FILE"), not an option
  std::string Option() const;  // "--port"
  bool InFile() const { return source != SettingSource::kCommandLineOnly; }
};

struct CommandSettings {
  const char* command;  // "flash"
  std::vector<Setting> settings;
};

// Every command's options, in the order each command's help lists them.
const std::vector<CommandSettings>& AllCommandSettings();
// One command's, or nullptr for a command that takes none.
const std::vector<Setting>* CommandSettingsOf(const std::string& command);
// flash's settings, and station's, which are flash's and a few of its own
// (velmora-cli config shows them all).
const std::vector<Setting>& FlashSettingKeys();
const Setting* FindFlashSetting(const std::string& name);

// Why values do not fit a kind ("needs a number of seconds ..."), or empty.
std::string ValueProblem(SettingKind kind, const std::vector<std::string>& values);

// The options part of a command's help: one entry per option, its text
// wrapped at 80 columns beside a column of names.
std::string OptionsHelp(const std::vector<Setting>& settings);
// text wrapped to lines of at most width characters, those after the first
// starting with indent spaces; ends with a newline.
std::string WrapText(const std::string& text, std::size_t indent = 0, std::size_t width = 80);
// The environment variables of flash's settings, for its help.
std::string EnvironmentHelp();

}  // namespace velmora::cli
