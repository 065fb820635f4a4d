// velmora-cli flash's settings from the command line, VELMORA_* variables and
// a configuration file, in that order of precedence; a file with a key or a
// value the program does not take names the file, the line and the key.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::RunCommand;

class SettingsTest : public ::testing::Test {
 protected:
  // Runs velmora-cli in the test's folder, with no user configuration and
  // none of the caller's VELMORA_* variables but those in environment.
  testing::CommandResult Cli(const std::string& environment, const std::string& arguments) const {
    return RunCommand("cd " + dir_ + " && { env -u VELMORA_PORT -u VELMORA_FILE -u VELMORA_TIMEOUT -u VELMORA_RETRIES "
                      "-u VELMORA_STATION_NAME -u VELMORA_OPERATOR -u VELMORA_LOG XDG_CONFIG_HOME=" + dir_ + "/home " +
                      environment + " " + cli_ + " " + arguments + "; }");
  }
  void WriteConfig(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(samples::WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  // The line of velmora-cli config's table for key: its value and origin.
  static std::string Row(const std::string& table, const std::string& key) {
    const auto start = table.find("  " + key + " ");
    if (start == std::string::npos) return "(no row for " + key + ")";
    std::string row = table.substr(start, table.find('\n', start) - start);
    std::string words;  // the columns with their padding squeezed
    for (char c : row) {
      if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
    }
    return words.substr(0, words.find_last_not_of(' ') + 1);
  }

  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string cli_ = VELMORA_CLI_PATH;
};

TEST_F(SettingsTest, TheCommandLineWinsOverTheEnvironmentWhichWinsOverTheFile) {
  WriteConfig(dir_ + "/velmora.toml",
              "# line 3's station\n"
              "port = [\"/dev/ttyUSB0\", \"/dev/ttyUSB1\"]\n"
              "timeout = 10\n"
              "retries = 2\n"
              "station-name = \"line #3\"  # where it stands\n"
              "bell = true\n");
  const auto run = Cli("VELMORA_TIMEOUT=5 VELMORA_OPERATOR=ann", "config --retries 4");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string file = "velmora.toml";
  struct {
    const char* key;
    std::string row;
  } cases[] = {
      {"port", "port /dev/ttyUSB0, /dev/ttyUSB1 " + file + ":2"},
      {"timeout", "timeout 5 VELMORA_TIMEOUT"},
      {"retries", "retries 4 command line"},
      {"station-name", "station-name line #3 " + file + ":5"},
      {"operator", "operator ann VELMORA_OPERATOR"},
      {"bell", "bell true " + file + ":6"},
      {"file", "file qor.bin default"},
  };
  for (const auto& c : cases) EXPECT_EQ(Row(run.output, c.key), c.row) << run.output;

  // A port named anywhere above the file replaces the file's whole list.
  const auto named = Cli("VELMORA_PORT=/dev/ttyACM0", "config");
  EXPECT_EQ(Row(named.output, "port"), "port /dev/ttyACM0 VELMORA_PORT") << named.output;
  const auto all = Cli("VELMORA_PORT=/dev/ttyACM0", "config --all");
  EXPECT_EQ(Row(all.output, "port"), "port (none) default") << all.output;
}

TEST_F(SettingsTest, TheFileIsLookedForHereThenInTheUsersFolder) {
  WriteConfig(dir_ + "/home/velmora/velmora.toml", "label = \"from home\"\n");
  EXPECT_EQ(Row(Cli("", "config").output, "label"), "label from home " + dir_ + "/home/velmora/velmora.toml:1");
  WriteConfig(dir_ + "/velmora.toml", "\nlabel = \"from here\"\n");
  EXPECT_EQ(Row(Cli("", "config").output, "label"), "label from here velmora.toml:2");
  WriteConfig(dir_ + "/other.toml", "label = \"named\"\n");
  EXPECT_EQ(Row(Cli("", "config --config other.toml").output, "label"), "label named other.toml:1");
}

// Each wrong setting is a usage error (exit 2) that says where it is, and
// nothing is flashed.
TEST_F(SettingsTest, AWrongSettingNamesItsFileLineAndKey) {
  struct {
    const char* file;         // velmora.toml's text
    const char* environment;  // variables for the run
    const char* said;
  } cases[] = {
      {"port = \"/dev/ttyUSB0\"\n\ntimout = 10\n", "",
       "velmora.toml:3: unknown key 'timout' (the keys are flash's long options: port,"},
      {"retries = 1.5\n", "", "velmora.toml:1: retries needs a whole number from 0 to 1000, not '1.5'"},
      {"timeout = [1, 2]\n", "", "velmora.toml:1: timeout needs one value, not a list"},
      {"station = yes\n", "", "velmora.toml:1: station needs true or false, not 'yes'"},
      {"retries = \"2\"\n", "", "velmora.toml:1: retries takes its value without quotes"},
      {"# the line\nlabel = line 3\n", "", "velmora.toml:2: label takes text in quotes"},
      {"[line3]\nport = \"/dev/ttyUSB0\"\n", "", "velmora.toml:1: sections are not used"},
      {"", "VELMORA_RETRIES=-1", "VELMORA_RETRIES needs a whole number from 0 to 1000, not '-1'"},
  };
  for (const auto& c : cases) {
    WriteConfig(dir_ + "/velmora.toml", c.file);
    const auto run = Cli(c.environment, "flash");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.said << "\n" << run.output;
  }
  WriteConfig(dir_ + "/velmora.toml", "timout = 1\n");
  EXPECT_EQ(Cli("", "flash --help").exitCode, 0) << "help answers beside a wrong file";
  const auto missing = Cli("", "flash --config " + dir_ + "/absent.toml --port /dev/null");
  EXPECT_EQ(missing.exitCode, 2) << missing.output;
  EXPECT_NE(missing.output.find("cannot read the configuration file " + dir_ + "/absent.toml"), std::string::npos)
      << missing.output;
}

// A station set up by its file flashes without a port on the command line.
TEST_F(SettingsTest, AFileAloneSetsUpARun) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  testing::Simulator device("--out " + dir_ + "/received");
  WriteConfig(dir_ + "/velmora.toml", "port = \"" + device.Port() + "\"\nlog = \"record.jsonl\"\n");
  const auto run = Cli("", "flash");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(device.Finish(), 0) << device.Output();
  EXPECT_NE(testing::ReadAll(dir_ + "/record.jsonl").find("\"result\":\"ok\""), std::string::npos);
}

// --bell rings once for a board done and three times for one failed, on
// standard error, so that it reaches the terminal also beside --json; when
// standard error is a file (a log) it writes no bell into it.
TEST_F(SettingsTest, TheBellRingsOnATerminalOnceForDoneAndThriceForFailed) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  int master = -1, slave = -1;
  char terminal[64];
  ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const auto rings = [&](const std::string& device, const std::string& options, const std::string& errors) {
    testing::Simulator board(device);
    const auto run = Cli("", "flash --bell " + options + " --port " + board.Port() + " 2>" + errors + " >/dev/null");
    std::string written;
    if (errors != terminal) written = testing::ReadAll(errors);
    char chunk[4096];
    for (ssize_t got; errors == terminal && (got = ::read(master, chunk, sizeof chunk)) > 0;) written.append(chunk, got);
    return std::to_string(run.exitCode) + " " + std::to_string(std::count(written.begin(), written.end(), '\a'));
  };
  const std::string file = dir_ + "/errors.txt";
  EXPECT_EQ(rings("", "--json", terminal), "0 1");
  EXPECT_EQ(rings("--hangup-after 3", "", terminal), "3 3");
  EXPECT_EQ(rings("", "--json", file), "0 0");
  EXPECT_EQ(rings("--hangup-after 3", "", file), "3 0");
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace velmora
