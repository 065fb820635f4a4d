#pragma once
// The window's command line: `velmora [--port NAME]...`, where each --port
// adds a port the scan does not find (a virtual or redirected COM port) to
// the front of the port list.

#include <string>
#include <vector>

namespace velmora::ui {

inline constexpr char kUsage[] =
    "usage: velmora [--port NAME]...\n"
    "\n"
    "Opens the Velmora window in the current folder: it loads qor.bin, offers the\n"
    "serial ports present, and sends the firmware to the device on START.\n"
    "\n"
    "  --port NAME   also offer NAME in the port list (repeatable), for a port the\n"
    "                scan does not find\n";

struct CommandLine {
  std::vector<std::string> extraPorts;
  bool help = false;
  std::string error;  // empty when the command line is valid
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace velmora::ui
