// The window's command line: repeatable --port, resolved as velmora-cli
// resolves it, one file, help, the version, the toolkit's own options, and
// what is refused.

#include "window/window_command_line.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Two USB adapters of one kind and a port without USB identity.
std::vector<PortInfo> PortsPresent() {
  PortInfo first, second, plain;
  first.path = "/dev/ttyUSB0";
  first.vid = "0403";
  first.pid = "6001";
  first.serial = "A50285BI";
  second = first;
  second.path = "/dev/ttyUSB1";
  second.serial = "B7";
  plain.path = plain.name = "COM3";
  return {first, second, plain};
}

WindowCommandLine Parse(const std::vector<const char*>& arguments, int* scans = nullptr,
                        const std::vector<std::string>& toolkitOptions = {}) {
  std::vector<const char*> argv = {"velmora"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto describe = [scans] {
    if (scans) ++*scans;
    return PortsPresent();
  };
  return ParseWindowCommandLine(static_cast<int>(argv.size()), argv.data(), describe, toolkitOptions);
}

TEST(WindowCommandLine, PortsInOrderHelpAndRefusals) {
  const struct {
    std::vector<const char*> arguments;  // after the program's name
    std::vector<std::string> ports;
    bool help;
    bool error;
    std::string path = {};
  } cases[] = {
      {{}, {}, false, false},
      {{"--port", "COM12", "--port", "\\\\.\\CNCA0"}, {"COM12", "\\\\.\\CNCA0"}, false, false},
      {{"--help"}, {}, true, false},
      {{"-h"}, {}, true, false},
      {{"/?"}, {}, true, false},
      {{"--port"}, {}, false, true},
      {{"--port", "COM3", "--baud", "9600"}, {"COM3"}, false, true},
      {{""}, {}, false, true},
      // What Explorer passes for a file dropped on the program.
      {{"C:\\fw\\qor.bin"}, {}, false, false, "C:\\fw\\qor.bin"},
      {{"--port", "COM3", "D:\\Boards A\\qor.bin"}, {"COM3"}, false, false, "D:\\Boards A\\qor.bin"},
      {{"a\\qor.bin", "b\\qor.bin"}, {}, false, true, "a\\qor.bin"},
  };
  for (const auto& c : cases) {
    const WindowCommandLine parsed = Parse(c.arguments);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(parsed.extraPorts, c.ports);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.error == CommandLineError::kUsage, c.error) << parsed.errorText;
    EXPECT_EQ(parsed.errorText.empty(), !c.error);
    EXPECT_EQ(parsed.path, c.path);
  }
}

// The names velmora-cli takes name one board in the window too; a name that
// matches several is refused with the candidates.
TEST(WindowCommandLine, PortPatternsAreResolvedAgainstThePortsPresent) {
  const struct {
    const char* pattern;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"usb:0403:6001:B7", "/dev/ttyUSB1"},
      {"A50285BI", "/dev/ttyUSB0"},
      {"com3", "COM3"},
      {"\\\\.\\COM3", "COM3"},
      {"rfc2217://10.1.2.3:4001", "rfc2217://10.1.2.3:4001"},
      {"usb:0403:6001", nullptr},
      {"usb:1a86:7523", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const WindowCommandLine parsed = Parse({"--port", c.pattern});
    if (c.path) {
      EXPECT_EQ(parsed.error, CommandLineError::kNone) << parsed.errorText;
      EXPECT_EQ(parsed.extraPorts, std::vector<std::string>{c.path});
    } else {
      EXPECT_EQ(parsed.error, CommandLineError::kPort);
      EXPECT_TRUE(parsed.extraPorts.empty());
      EXPECT_NE(parsed.errorText.find("/dev/ttyUSB0"), std::string::npos) << parsed.errorText;
    }
  }
}

TEST(WindowCommandLine, ThePortsAreScannedOnceAndOnlyForAPort) {
  int scans = 0;
  Parse({"C:\\fw\\qor.bin"}, &scans);
  EXPECT_EQ(scans, 0);
  Parse({"--port", "COM1", "--port", "A50285BI"}, &scans);
  EXPECT_EQ(scans, 1);
}

TEST(WindowCommandLine, VersionHelpAndErrorsEndTheReadingWhereTheyStand) {
  const WindowCommandLine version = Parse({"--version", "--bogus"});
  EXPECT_TRUE(version.version);
  EXPECT_EQ(version.error, CommandLineError::kNone);
  const WindowCommandLine help = Parse({"--help", "--version"});
  EXPECT_TRUE(help.help);
  EXPECT_FALSE(help.version);
  const WindowCommandLine refused = Parse({"--bogus", "--help"});
  EXPECT_FALSE(refused.help);
  EXPECT_EQ(refused.error, CommandLineError::kUsage);
}

// Qt reads -platform NAME from the same command line: its value is no file.
TEST(WindowCommandLine, TheToolkitsOwnOptionsArePassedOverWithTheirValue) {
  const WindowCommandLine withQt = Parse({"-platform", "offscreen", "--port", "COM4"}, nullptr, {"-platform"});
  EXPECT_EQ(withQt.error, CommandLineError::kNone) << withQt.errorText;
  EXPECT_EQ(withQt.path, "");
  EXPECT_EQ(withQt.extraPorts, std::vector<std::string>{"COM4"});
  EXPECT_EQ(Parse({"-platform", "offscreen"}).error, CommandLineError::kUsage) << "not an option of every window";
}

// FILE is qor.bin or a folder: the window sends the qor.bin of the folder it
// works in, so any other file, or nothing at FILE, is refused rather than
// another file flashed in its place.
TEST(WindowCommandLine, TheWindowWorksInTheFolderOfQorBinAndRefusesAnyOtherFile) {
  const struct {
    const char* path;
    PathKind kind;
    NameCase nameCase;
    const char* folder;  // nullptr: refused
  } cases[] = {
      {"C:\\fw\\qor.bin", PathKind::kFile, NameCase::kIgnored, "C:\\fw"},
      {"C:\\fw\\boards", PathKind::kFolder, NameCase::kIgnored, "C:\\fw\\boards"},
      {"C:\\fw\\qor.bin", PathKind::kFolder, NameCase::kIgnored, "C:\\fw\\qor.bin"},
      {"C:\\qor.bin", PathKind::kFile, NameCase::kIgnored, "C:\\"},
      {"\\qor.bin", PathKind::kFile, NameCase::kIgnored, "\\"},
      {"C:qor.bin", PathKind::kFile, NameCase::kIgnored, "C:"},
      {"sub/qor.bin", PathKind::kFile, NameCase::kExact, "sub"},
      {"/qor.bin", PathKind::kFile, NameCase::kExact, "/"},
      {"\\\\server\\share\\qor.bin", PathKind::kFile, NameCase::kIgnored, "\\\\server\\share"},
      {"qor.bin", PathKind::kFile, NameCase::kExact, ""},
      {"C:\\drop\\QOR.BIN", PathKind::kFile, NameCase::kIgnored, "C:\\drop"},
      // Another file dropped on the program, or one that is not there.
      {"C:\\drop\\other.bin", PathKind::kFile, NameCase::kIgnored, nullptr},
      {"C:\\drop\\qor.bin.bak", PathKind::kFile, NameCase::kIgnored, nullptr},
      {"C:\\drop\\old-qor.bin", PathKind::kFile, NameCase::kIgnored, nullptr},
      {"C:other.bin", PathKind::kFile, NameCase::kIgnored, nullptr},
      {"other.bin", PathKind::kFile, NameCase::kExact, nullptr},
      {"/home/a/QOR.BIN", PathKind::kFile, NameCase::kExact, nullptr},
      {"C:\\drop\\missing.bin", PathKind::kMissing, NameCase::kIgnored, nullptr},
      {"C:\\drop\\qor.bin", PathKind::kMissing, NameCase::kIgnored, nullptr},
      {"/home/a/gone", PathKind::kMissing, NameCase::kExact, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const WorkFolder work = FolderToWorkIn(c.path, c.kind, c.nameCase);
    if (c.folder) {
      EXPECT_EQ(work.error, "");
      EXPECT_EQ(work.folder, c.folder);
    } else {
      EXPECT_EQ(work.folder, "");
      EXPECT_NE(work.error.find(c.path), std::string::npos) << work.error;
      const bool missing = c.kind == PathKind::kMissing;
      EXPECT_NE(work.error.find(missing ? "no such file or folder" : "is not qor.bin"), std::string::npos) << work.error;
    }
  }
}

}  // namespace
}  // namespace velmora
