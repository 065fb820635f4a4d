// The window's command line: repeatable --port, help, and what is refused.

#include "ui/win32/command_line.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

TEST(Win32CommandLine, PortsInOrderHelpAndRefusals) {
  const struct {
    std::vector<const char*> arguments;  // after the program's name
    std::vector<std::string> ports;
    bool help;
    bool error;
  } cases[] = {
      {{}, {}, false, false},
      {{"--port", "COM12", "--port", "\\\\.\\CNCA0"}, {"COM12", "\\\\.\\CNCA0"}, false, false},
      {{"--help"}, {}, true, false},
      {{"/?"}, {}, true, false},
      {{"--port"}, {}, false, true},
      {{"--port", "COM3", "--baud", "9600"}, {"COM3"}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"velmora.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(parsed.extraPorts, c.ports);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(!parsed.error.empty(), c.error) << parsed.error;
  }
}

}  // namespace
}  // namespace velmora::ui
