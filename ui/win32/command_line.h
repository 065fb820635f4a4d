#pragma once
// The window's command line: `velmora [--port NAME]... [FILE]`, where each
// --port adds a port the scan does not find (a virtual or redirected COM
// port) to the front of the port list, and FILE (what Explorer passes for a
// file dropped on the program) makes the window work in that file's folder.

#include <string>
#include <vector>

namespace velmora::ui {

inline constexpr char kUsage[] =
    "usage: velmora [--port NAME]... [FILE]\n"
    "\n"
    "Opens the Velmora window in the current folder: it loads qor.bin, offers the\n"
    "serial ports present, and sends the firmware to the device on START.\n"
    "\n"
    "  --port NAME   also offer NAME in the port list (repeatable), for a port the\n"
    "                scan does not find\n"
    "  FILE          work in the folder of FILE (or in FILE, a folder): dropping\n"
    "                qor.bin on the program opens the window beside it\n";

struct CommandLine {
  std::vector<std::string> extraPorts;
  std::string path;  // FILE, as given; empty when none
  bool help = false;
  std::string error;  // empty when the command line is valid
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The folder to work in for FILE: FILE itself when it is a folder, else the
// folder that holds it; empty for a bare name (the current folder).
std::string FolderToWorkIn(const std::string& path, bool isFolder);

}  // namespace velmora::ui
