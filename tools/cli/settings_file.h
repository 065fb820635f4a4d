#pragma once
// A configuration file's settings, read as TOML (toml++) against flash's
// settings table: every key at the top of the file, each a setting's long
// option name with a value of its kind (text in quotes, a list of text for
// a repeatable option, numbers and true/false bare). A problem is one
// message naming the file, the line and column, and the key.

#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/settings_table.h"

namespace velmora::cli {

struct FileSetting {
  const Setting* setting;
  std::vector<std::string> values;  // as the command line would give them
  int line;
  int column;  // the key's
};

// Reads text, the contents of the file path (named so in messages), into
// settings in the file's order; false with the message in error.
bool ReadSettingsText(const std::string& path, std::string_view text, std::vector<FileSetting>& settings,
                      std::string& error);

}  // namespace velmora::cli
