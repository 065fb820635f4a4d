#pragma once
// The bash completion's tables, made from the settings table so that it
// offers every option of every command (res/velmora-cli.bash-completion.in
// holds the rest of the script).

#include <string>

namespace velmora::cli {

// Three shell functions: _velmora_cli_commands (the commands),
// _velmora_cli_options COMMAND (its options), _velmora_cli_takes COMMAND
// OPTION (what its value is: file, port, words:W..., value; nothing for a
// switch) and _velmora_cli_arguments COMMAND (what its arguments are, in order).
std::string BashCompletionTables();

}  // namespace velmora::cli
