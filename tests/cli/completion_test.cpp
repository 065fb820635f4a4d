// The bash completion and the help against the settings table: every
// option of every command is offered after a dash and named in the
// command's --help, and every command is offered first.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/cli/settings_table.h"

namespace velmora {
namespace {

using testing::RunCommand;

// What the completion offers for the words typed so far (the last one being completed).
std::string Offered(const std::string& words, const std::string& folder = ".") {
  const std::string script = "cd '" + folder + "' && source '" + std::string(VELMORA_BASH_COMPLETION) +
                             "'; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                             "COMP_LINE=\"${COMP_WORDS[*]}\"; _velmora_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The script goes through a file: its quotes stay as written.
  testing::TempDir temp;
  const std::string file = temp.Path() + "/complete.sh";
  std::FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(script.c_str(), out);
  std::fclose(out);
  return RunCommand("bash --norc --noprofile " + file).output;
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(CompletionTest, OffersEveryCommandAndEveryOptionOfTheTable) {
  const std::string commands = Offered("velmora-cli ''");
  for (const cli::CommandSettings& command : cli::AllCommandSettings()) {
    EXPECT_TRUE(HasLine(commands, command.command)) << command.command << "\n" << commands;
    const std::string offered = Offered("velmora-cli " + std::string(command.command) + " -");
    const std::string help = RunCommand(std::string(VELMORA_CLI_PATH) + " " + command.command + " --help").output;
    for (const cli::Setting& setting : command.settings) {
      if (setting.Positional()) continue;
      EXPECT_TRUE(HasLine(offered, setting.Option())) << command.command << " " << setting.Option() << "\n" << offered;
      EXPECT_NE(help.find(setting.Option()), std::string::npos) << command.command << " --help lacks "
                                                                 << setting.Option();
    }
  }
}

// After an option that takes a value, or in an argument's place, what fits there.
TEST(CompletionTest, OffersWhatFitsAValueOrAnArgument) {
  struct {
    const char* words;
    const char* offered;
  } cases[] = {
      {"velmora-cli log ''", "summary"},
      {"velmora-cli log summary --csv ''", "completion_test_marker"},
      {"velmora-cli flash --config ''", "completion_test_marker"},
      {"velmora-cli config --log ''", "completion_test_marker"},
      {"velmora-cli simulate --baud ''", "115200"},
      {"velmora-cli doctor --json tc", "tcp://"},
      {"velmora-cli flash --port rf", "rfc2217://"},
  };
  testing::TempDir folder;
  std::fclose(std::fopen((folder.Path() + "/completion_test_marker").c_str(), "w"));
  for (const auto& c : cases) {
    const std::string offered = Offered(c.words, folder.Path());
    EXPECT_TRUE(HasLine(offered, c.offered)) << c.words << "\n" << offered;
  }
}

}  // namespace
}  // namespace velmora
