/*
 * Turns the settings table into the text of four bash functions that the completion script calls.
 * One pass over the commands fills four strings, the command names and the case branches of the
 * other three functions, and the shell code is put around them at the end. Texts are echoed
 * between single quotes, so names and words in the table must not contain one.
 */
#include "tools/cli/bash_completion.h"

#include "tools/cli/settings_table.h"

namespace velmora::cli {

namespace {

// What a value or an argument is, for the script.
std::string Takes(const Setting& setting) {
  // What the setting completes is looked at before its kind; only a setting that completes nothing
  // falls through to the last line. The words "on off" become "words:on,off".
  switch (setting.completes) {
    case Completes::kFile: return "file";
    case Completes::kPort: return "port";
    case Completes::kWords: {
      std::string words = setting.words;  // one field of a space-separated list: commas between
      for (char& c : words) c = c == ' ' ? ',' : c;
      return "words:" + words;
    }
    case Completes::kNothing: break;
  }
  return setting.kind == SettingKind::kSwitch ? "" : "value";
}

}  // namespace

std::string BashCompletionTables() {
  std::string commands, options, takes, arguments;
  for (const CommandSettings& command : AllCommandSettings()) {
    const std::string name = command.command;
    commands += (commands.empty() ? "" : " ") + name;
    std::string names, positional;
    for (const Setting& setting : command.settings) {
      // Arguments are listed in table order, which is the order they take on the command line, and
      // never appear among the options.
      if (setting.Positional()) {
        positional += (positional.empty() ? "" : " ") + Takes(setting);
        continue;
      }
      names += " " + setting.Option();
      if (setting.shortName) names += " " + std::string(setting.shortName);
      if (const std::string value = Takes(setting); !value.empty()) {
        takes += "        \"" + name + " " + setting.Option() + "\") echo '" + value + "' ;;\n";
      }
    }
    // Each name was added with a space before it, and substr(1) drops the first. A command
    // therefore needs at least one option in the table, since substr(1) throws on an empty string.
    options += "        " + name + ") echo '" + names.substr(1) + " --help' ;;\n";
    if (!positional.empty()) arguments += "        " + name + ") echo '" + positional + "' ;;\n";
  }
  return "# Made from velmora-cli's settings table (tools/cli/settings_table.cpp).\n"
         "_velmora_cli_commands() {\n"
         "    echo '" + commands + "'\n"
         "}\n"
         "\n"
         "_velmora_cli_options() {\n"
         "    case $1 in\n" + options +
         "    esac\n"
         "}\n"
         "\n"
         "_velmora_cli_takes() {\n"
         "    case \"$1 $2\" in\n" + takes +
         "    esac\n"
         "}\n"
         "\n"
         "_velmora_cli_arguments() {\n"
         "    case $1 in\n" + arguments +
         "    esac\n"
         "}\n";
}

}  // namespace velmora::cli
