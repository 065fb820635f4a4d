// The window's command line: repeatable --port, one file, help, and what is refused.

#include "ui/win32/command_line.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

// A refused line still yields what was read before the refusal: "--port COM3 --baud 9600" sets the
// error and keeps COM3.
TEST(Win32CommandLine, PortsInOrderHelpAndRefusals) {
  const struct {
    std::vector<const char*> arguments;  // after the program's name
    std::vector<std::string> ports;
    bool help;
    bool error;
    // Left out of a row, this is empty, so rows without a file also check that no path is
    // reported.
    std::string path = {};
  } cases[] = {
      {{}, {}, false, false},
      {{"--port", "COM12", "--port", "\\\\.\\CNCA0"}, {"COM12", "\\\\.\\CNCA0"}, false, false},
      {{"--help"}, {}, true, false},
      {{"/?"}, {}, true, false},
      {{"--port"}, {}, false, true},
      {{"--port", "COM3", "--baud", "9600"}, {"COM3"}, false, true},
      // What Explorer passes for a file dropped on the program.
      {{"C:\\fw\\qor.bin"}, {}, false, false, "C:\\fw\\qor.bin"},
      {{"--port", "COM3", "D:\\Boards A\\qor.bin"}, {"COM3"}, false, false, "D:\\Boards A\\qor.bin"},
      {{"a\\qor.bin", "b\\qor.bin"}, {}, false, true, "a\\qor.bin"},
  };
  for (const auto& c : cases) {
    // Arguments are read after this first element. No null pointer ends the array, so the parser
    // must stay within the count.
    std::vector<const char*> argv = {"velmora.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(parsed.extraPorts, c.ports);
    EXPECT_EQ(parsed.help, c.help);
    // Only the presence of an error is compared, so its wording can change freely.
    EXPECT_EQ(!parsed.error.empty(), c.error) << parsed.error;
    EXPECT_EQ(parsed.path, c.path);
  }
}

// A file directly under a root keeps the separator: "C:\qor.bin" gives "C:\", because "C:" alone
// means the current folder on that drive.
TEST(Win32CommandLine, TheWindowWorksInTheFolderOfTheFileItIsGiven) {
  const struct {
    const char* path;
    // Decides whether the last component stays: "C:\fw\boards" is returned whole, while
    // "C:\fw\qor.bin" loses its file name.
    bool isFolder;
    const char* folder;
  } cases[] = {
      {"C:\\fw\\qor.bin", false, "C:\\fw"},
      {"C:\\fw\\boards", true, "C:\\fw\\boards"},
      {"C:\\qor.bin", false, "C:\\"},
      {"\\qor.bin", false, "\\"},
      {"C:qor.bin", false, "C:"},
      {"sub/qor.bin", false, "sub"},
      {"\\\\server\\share\\qor.bin", false, "\\\\server\\share"},
      {"qor.bin", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderToWorkIn(c.path, c.isFolder), c.folder) << c.path;
  }
}

}  // namespace
}  // namespace velmora::ui
