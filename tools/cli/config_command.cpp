// velmora-cli config: the settings flash would run with, and where each came
// from (its command line, a VELMORA_* variable, the configuration file, or
// the default).

#include <algorithm>
#include <cstdio>

#include "production/display_text.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_options.h"
#include "tools/cli/settings_table.h"

namespace velmora::cli {

namespace {

constexpr char kConfigUsage[] =
    "usage: velmora-cli config [FLASH OPTIONS]\n"
    "\n"
    "Prints the settings velmora-cli flash would run with, given the same options,\n"
    "and where each came from: the command line, an environment variable, the\n"
    "configuration file (with its line) or the default. See velmora-cli flash\n"
    "--help for where the configuration file is looked for and its keys.\n"
    "\n"
    "flash's options:\n";

constexpr char kConfigExitCodes[] = "\nexit codes: 0 printed; 2 usage, or a setting that is wrong.\n";

}  // namespace

int RunConfig(const Args& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs((kConfigUsage + OptionsHelp(FlashSettingKeys()) + kConfigExitCodes).c_str(), stdout);
      return kExitOk;
    }
  }
  FlashOptions options;
  if (const ExitNow exit = ParseFlashOptions(args, options, false)) return *exit;
  // Values and paths come from files and the environment: shown, never obeyed by the terminal.
  using production::ShownText;
  std::printf("configuration file: %s\n",
              options.configFile.empty() ? "(none found)" : ShownText(options.configFile).c_str());
  int keys = 0;  // the longest key's width
  for (const FlashOptions::InForce& setting : options.inForce) keys = std::max(keys, static_cast<int>(setting.key.size()));
  for (const FlashOptions::InForce& setting : options.inForce) {
    std::printf("  %-*s %-36s %s\n", keys, setting.key.c_str(), ShownText(setting.value).c_str(),
                ShownText(setting.origin).c_str());
  }
  return kExitOk;
}

}  // namespace velmora::cli
