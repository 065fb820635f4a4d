// velmora-cli flash's settings from the command line, VELMORA_* variables and
// a configuration file, in that order of precedence; a file with a key or a
// value the program does not take names the file, the line and the key.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
       "velmora.toml:3:1: unknown key 'timout' (the keys are flash's long options: port,"},
      {"retries = 1.5\n", "", "velmora.toml:1:11: retries needs a whole number from 0 to 1000, not '1.5'"},
      {"timeout = [1, 2]\n", "", "velmora.toml:1:11: timeout needs one value, not a list"},
      {"station = yes\n", "", "velmora.toml:1:11: station needs true or false, not 'yes'"},
      {"retries = \"2\"\n", "", "velmora.toml:1:11: retries takes its value without quotes"},
      {"# the line\nlabel = line 3\n", "", "velmora.toml:2:9: label takes text in quotes"},
      {"[line3]\nport = \"/dev/ttyUSB0\"\n", "", "velmora.toml:1:2: sections are not used"},
      {"[slots]\n\"1-1=2\" = \"A=1\"\n", "",
       "velmora.toml:2:11: [slots] \"1-1=2\": a slot's name may not hold '='"},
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

// A station set up by its user's file flashes without a port on the command line.
TEST_F(SettingsTest, AFileAloneSetsUpARun) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  testing::Simulator device("--out " + dir_ + "/received");
  WriteConfig(dir_ + "/home/velmora/velmora.toml", "port = \"" + device.Port() + "\"\nlog = \"record.jsonl\"\n");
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

// The file is TOML: what TOML allows reads as TOML says (a list over several
// lines with a trailing comma, escapes, a literal string), and the record
// gets the values as written.
TEST_F(SettingsTest, TomlValuesReadAsTomlSays) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  testing::Simulator device("--out " + dir_ + "/received");
  WriteConfig(dir_ + "/velmora.toml",
              "port = [\n"
              "  \"" + device.Port() + "\",  # the board on the left\n"
              "]\n"
              "log = 'record.jsonl'\n"
              "label = \"back\\\\slash \\\"quoted\\\" tab\\there\\nnext \\u00e9\"\n");
  const auto run = Cli("", "flash --config velmora.toml");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(device.Finish(), 0) << device.Output();
  const std::string record = testing::ReadAll(dir_ + "/record.jsonl");
  EXPECT_NE(record.find("\"label\":\"back\\\\slash \\\"quoted\\\" tab\\there\\nnext \xC3\xA9\""), std::string::npos)
      << record;
}

// What is not TOML, or not a setting's kind, is refused with the file, the
// line and the column (the key's, or the value's when the value is wrong);
// nothing is flashed.
TEST_F(SettingsTest, AFileThatIsNotTomlNamesTheLineAndColumn) {
  struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"port = \"/dev/a\"\nport = \"/dev/b\"\n", "velmora.toml:2:8: "},              // a key written twice
      {"port = [\"/dev/a\",\n", "velmora.toml:1:19: "},                                // a list left open
      {"label = \"line 3\n", "velmora.toml:1:16: "},                                   // a quote left open
      {"label = \"\"\"line 3\n", "velmora.toml:1:19: "},                               // a long quote left open
      {"port = [\"/dev/a\", 5, true]\n", "velmora.toml:1:19: port's list holds 5, a number"},
      {"port = [\"/dev/a\", [\"/dev/b\"]]\n", "velmora.toml:1:19: port's list holds a list"},
      {"label = 3\n", "velmora.toml:1:9: label takes text in quotes, not a number"},
      {"label = 1979-05-27\n", "velmora.toml:1:9: label takes text in quotes, not a date or time"},
      {"bell = 1\n", "velmora.toml:1:8: bell needs true or false, not '1'"},
      {"timeout = \"10\"\n", "velmora.toml:1:11: timeout takes its value without quotes"},
      {"timeout = inf\n", "velmora.toml:1:11: timeout needs a number of seconds above 0 and up to 86400, not 'inf'"},
      {"port = []\n", "velmora.toml:1:8: port needs at least one value"},
      {"\n\nline3.port = \"/dev/a\"\n", "velmora.toml:3:1: dotted keys are not used"},
      {"label = \"x\"\n[line3]\nport = \"/dev/a\"\n", "velmora.toml:2:2: sections are not used"},
      {"config = \"other.toml\"\n", "velmora.toml:1:1: unknown key 'config'"},
  };
  for (const auto& c : cases) {
    WriteConfig(dir_ + "/velmora.toml", c.file);
    const auto run = Cli("", "flash --port /dev/null");
    EXPECT_EQ(run.exitCode, 2) << c.file << run.output;
    EXPECT_NE(run.output.find("velmora-cli: flash: " + std::string(c.said)), std::string::npos)
        << c.file << "\n" << run.output;
  }
}

// A setting that runs a program, carries credentials (or says where a
// password goes), names the file records are appended to or opens the
// station to the network comes only from the command line, a file named with
// --config or the user's own file; no file is read that someone else could
// have written; each file read is named on standard error.
TEST_F(SettingsTest, OnlyTrustedFilesRunAProgramOrCarryCredentials) {
  const std::string hook = "before-each = \"touch " + dir_ + "/ran\"\n";
  const std::string here = dir_ + "/velmora.toml", home = dir_ + "/home/velmora/velmora.toml";
  struct {
    const char* name;
    std::string file;       // where the file is written (here or home)
    std::string text;
    mode_t mode;
    uid_t owner;            // 0: the test's own user
    std::string arguments;  // for velmora-cli
    int exitCode;
    std::string said;
  } cases[] = {
      {"the folder's file", here, "label = \"x\"\n" + hook, 0644, 0, "config", 2,
       "flash: velmora.toml:2:1: before-each runs a program, so it is not taken from a velmora.toml that merely "
       "sits in the current folder"},
      {"the folder's broker with a user", here, "publish = \"mqtt://st1@broker.example/factory/line3\"\n", 0644, 0,
       "config", 2,
       "flash: velmora.toml:1:1: publish names a user, whose password would go to the broker that file names, so it "
       "is not taken from a velmora.toml that merely sits in the current folder"},
      {"the folder's broker without a user", here, "publish = \"mqtt://broker.example/factory/line3\"\n", 0644, 0,
       "config", 0, "  publish               mqtt://broker.example/factory/line3"},
      {"the folder's password file", here, "publish-password-file = \"pw\"\n", 0644, 0, "config", 2,
       "flash: velmora.toml:1:1: publish-password-file carries credentials or says whom to trust with them"},
      {"the folder's CA", here, "publish-ca = \"ca.pem\"\n", 0644, 0, "config", 2,
       "flash: velmora.toml:1:1: publish-ca carries credentials or says whom to trust with them"},
      {"the folder's log", here, "label = \"x\"\n  log = \"../home/.bashrc\"\n", 0644, 0, "config", 2,
       "flash: velmora.toml:2:3: log names a file that records are appended to, so it is not taken from a "
       "velmora.toml that merely sits in the current folder; give it with --log"},
      {"the folder's log, flashing", here,
       "log = \"" + dir_ + "/appended\"\nstation-name = \"$(touch " + dir_ + "/ran)\"\n", 0644, 0,
       "flash --port " + dir_ + "/absent", 2, "flash: velmora.toml:1:1: log names a file that records are appended to"},
      {"the folder's listen address", here, "listen = \"0.0.0.0:8600\"\n", 0644, 0, "config", 2,
       "flash: velmora.toml:1:1: listen can open the station to the network, so it is not taken from a "
       "velmora.toml that merely sits in the current folder; give it with --listen"},
      {"the user's log", home, "log = \"../rec.jsonl\"\n", 0644, 0, "config", 0,
       "  log" + std::string(19, ' ') + "../rec.jsonl"},
      {"the user's listen address", home, "listen = \"0.0.0.0:8600\"\n", 0644, 0, "config", 0,
       "  listen" + std::string(16, ' ') + "0.0.0.0:8600"},
      {"the user's broker with a user", home, "publish = \"mqtt://st1@broker.example/factory/line3\"\n", 0644, 0,
       "config", 0, "  publish               mqtt://st1@broker.example/factory/line3"},
      {"the folder's file, named", here, hook, 0644, 0, "config --config velmora.toml", 0,
       "  before-each           touch " + dir_ + "/ran"},
      {"the user's file", home, hook, 0644, 0, "config", 0, "  before-each           touch " + dir_ + "/ran"},
      {"a world-writable file", home, hook, 0646, 0, "config", 2,
       "cannot read the configuration file " + home + ": others can change it (mode 0646)"},
      {"a group-writable file", home, "label = \"x\"\n", 0664, 0, "config", 2,
       "cannot read the configuration file " + home + ": others can change it (mode 0664)"},
      {"another user's file", here, "label = \"x\"\n", 0644, 65534, "config --config velmora.toml", 2,
       "cannot read the configuration file velmora.toml: it belongs to another user"},
      {"the folder's file read", here, "label = \"x\"\n", 0644, 0, "config", 0,
       "velmora-cli: settings read from velmora.toml (in the current folder)\n"},
      {"the user's file read", home, "label = \"x\"\n", 0644, 0, "config", 0,
       "velmora-cli: settings read from " + home + "\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(here);
    std::filesystem::remove(home);
    WriteConfig(c.file, c.text);
    ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
    if (c.owner != 0 || c.mode == 0664) {
      // Another user, or a group that holds more than the owner: only root can give those.
      if (::geteuid() != 0) continue;
      ASSERT_EQ(::chown(c.file.c_str(), c.owner ? c.owner : static_cast<uid_t>(-1),
                        c.mode == 0664 ? static_cast<gid_t>(65534) : static_cast<gid_t>(-1)), 0);
    }
    const auto run = Cli("", c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/appended"));
}

// A Windows path in TOML's "double quotes" reads its backslashes as escapes
// (\t a tab, \r a carriage return): a file's name holding control
// characters is refused with the fix, single quotes. No message puts a raw
// control character on the terminal, whatever a path from elsewhere holds.
TEST_F(SettingsTest, AFileNameWithControlCharactersIsRefusedAndNeverPrintedRaw) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  testing::Simulator device("");
  struct {
    const char* name;
    std::string file;  // velmora.toml's text, named with --config
    std::string environment;
    std::string arguments;
    std::string said;
  } cases[] = {
      {"log in double quotes", "log = \"C:\\temp\\rec.jsonl\"\n", "", "config --config velmora.toml",
       "flash: velmora.toml:1:7: log's file name holds a tab (\\t) and a carriage return (\\r): in \"double "
       "quotes\" TOML reads a backslash as the start of an escape; write a Windows path in 'single quotes', where a "
       "backslash is a backslash: log = 'C:\\temp\\rec.jsonl'"},
      {"a list's second file", "ports-from = [\"a.txt\",\n  \"b\\u0001.txt\"]\n", "", "config --config velmora.toml",
       "flash: velmora.toml:2:3: ports-from's file name holds a control character (\\x01): in \"double quotes\" "
       "TOML reads a backslash as the start of an escape; write a Windows path in 'single quotes', where a "
       "backslash is a backslash (it reads as \"b\\x01.txt\")"},
      {"log from the environment", "", "VELMORA_LOG=\"$(printf '" + dir_ + "/no\\tsuch\\r/rec.jsonl')\"",
       "flash --port " + device.Port(), "/no\\tsuch\\r/rec.jsonl"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ + "/velmora.toml");
    if (!c.file.empty()) WriteConfig(dir_ + "/velmora.toml", c.file);
    const auto run = Cli(c.environment, c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output.find_first_of("\t\r\x01"), std::string::npos) << c.name << "\n" << run.output;
  }
}

// A station's name is a value, never a command: hooks get what they need
// only through their environment, the record keeps the name as written, and
// a terminal is shown its control characters escaped.
TEST_F(SettingsTest, AStationNameNeverReachesAShell) {
  ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", samples::SampleSealedFirmware()));
  testing::Simulator device("--out " + dir_ + "/received");
  WriteConfig(dir_ + "/home/velmora/velmora.toml",
              "station-name = \"$(touch " + dir_ + "/ran)`touch " + dir_ + "/ran`\\u001b]0;owned\\u0007\"\n"
              "before-each = \"true\"\nlog = \"record.jsonl\"\n");
  const auto run = Cli("", "flash --port " + device.Port());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(device.Finish(), 0) << device.Output();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
  const std::string name = "$(touch " + dir_ + "/ran)`touch " + dir_ + "/ran`";
  const std::string record = testing::ReadAll(dir_ + "/record.jsonl");
  EXPECT_NE(record.find("\"station\":\"" + name + "\\u001b]0;owned\\u0007\""), std::string::npos) << record;
  const auto config = Cli("", "config");
  EXPECT_EQ(Row(config.output, "station-name"), "station-name " + name + "\\x1b]0;owned\\x07 " + dir_ +
                                                    "/home/velmora/velmora.toml:1")
      << config.output;
}

// A configuration file or port list saved as UTF-16 or UTF-32 ("Unicode" in
// Windows editors) is named so, with the fix, rather than called binary.
TEST_F(SettingsTest, WideTextIsNamedWithItsFix) {
  const auto wide = [](const std::string& mark, const std::string& text, int width, bool big) {
    std::string out = mark;
    for (const char c : text) {
      std::string unit(width, '\0');
      unit[big ? width - 1 : 0] = c;
      out += unit;
    }
    return out;
  };
  const std::string settings = "label = \"x\"\n", ports = "/dev/ttyUSB0\r\n";
  struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"UTF-16 with its mark", wide("\xFF\xFE", settings, 2, false), "it is UTF-16"},
      {"UTF-16, big-endian", wide("\xFE\xFF", settings, 2, true), "it is UTF-16"},
      {"UTF-16 without a mark", wide("", settings, 2, false), "it is UTF-16"},
      {"UTF-32", wide(std::string("\xFF\xFE\0\0", 4), settings, 4, false), "it is UTF-32"},
      {"a NUL in UTF-8", std::string("label = \"x\"\n\0\n", 14), "it holds a NUL byte (is it a text file?)"},
  };
  for (const auto& c : cases) {
    WriteConfig(dir_ + "/velmora.toml", c.text);
    const auto run = Cli("", "config");
    EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find("cannot read the configuration file velmora.toml: " + std::string(c.said)),
              std::string::npos) << c.name << "\n" << run.output;
  }
  std::filesystem::remove(dir_ + "/velmora.toml");
  WriteConfig(dir_ + "/ports.txt", wide("\xFF\xFE", ports, 2, false));
  const auto run = Cli("", "config --ports-from ports.txt");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("cannot use the port list ports.txt: it is UTF-16 (\"Unicode\" in Windows editors); "
                            "save it as UTF-8"),
            std::string::npos) << run.output;
}

// --config takes one file's name; what CLI11 would word as "1 required
// missing" is said plainly.
TEST_F(SettingsTest, ConfigTakesOneFileByName) {
  WriteConfig(dir_ + "/a.toml", "label = \"a\"\n");
  struct {
    const char* arguments;
    const char* said;
  } cases[] = {
      {"config --config", "flash: --config needs the configuration file's name: --config FILE"},
      {"config --config --all", "flash: --config needs the configuration file's name: --config FILE"},
      {"config --config=", "flash: --config needs the configuration file's name, not an empty one"},
      {"config --config a.toml --config=b.toml",
       "flash: --config is given twice (a.toml and b.toml); settings come from one file: name one"},
  };
  for (const auto& c : cases) {
    const auto run = Cli("", c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_EQ(run.output.find("required"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace velmora
