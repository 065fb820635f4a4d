#pragma once
// The window's command line, the same for every window:
//   velmora [--port PORT]... [FILE] | --version | --help
// Each --port adds a port to the front of the port list; a by-id name,
// usb:VID:PID[:SERIAL] or a serial number becomes the one port it names, as
// velmora-cli resolves them (ResolvePortPattern). FILE (what a file manager
// passes for a file opened with, or dropped on, the program) makes the window
// work in that file's folder; since the window sends the file named qor.bin
// there, FILE must be that file (or a folder): any other file, or nothing at
// FILE, is refused rather than another file flashed in its place.

#include <functional>
#include <string>
#include <vector>

#include "download/port_info.h"

namespace velmora {

inline constexpr char kWindowUsage[] =
    "usage: velmora [--port PORT]... [FILE] | --version\n"
    "\n"
    "Opens the Velmora window in the current folder: it loads qor.bin, offers the\n"
    "serial ports present, and sends the firmware to the device on START.\n"
    "\n"
    "  --port PORT   also offer PORT in the port list (repeatable): a port the scan\n"
    "                does not find (a pseudo-terminal of velmora-cli simulate, a\n"
    "                virtual COM port), rfc2217://HOST:PORT or tcp://HOST:PORT for a\n"
    "                network serial server, or one board named by its by-id name,\n"
    "                usb:VID:PID[:SERIAL] or serial number\n"
    "  FILE          work in the folder of FILE (or in FILE, a folder): opening\n"
    "                qor.bin with the program opens the window beside it; a\n"
    "                file of another name, or one that is not there, is refused\n"
    "  --version     print the version\n";

enum class CommandLineError {
  kNone,
  kUsage,  // the words are off: say so with the usage
  kPort,   // a --port names no port, or several (the text lists the candidates)
};

struct WindowCommandLine {
  std::vector<std::string> extraPorts;  // the ports named, resolved
  std::string path;                     // FILE, as given; empty when none
  bool help = false;
  bool version = false;
  CommandLineError error = CommandLineError::kNone;
  std::string errorText;
};

// Reads argv up to the first --help, --version or error. describePorts is
// asked once, at the first --port. toolkitOptions are options the toolkit
// reads itself from the same command line (Qt's -platform), each with one
// value, passed over.
WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv,
                                         const std::function<std::vector<PortInfo>()>& describePorts,
                                         const std::vector<std::string>& toolkitOptions = {});

// The file every window sends, from the folder it works in.
inline constexpr char kFirmwareFileName[] = "qor.bin";

// What stands at FILE, as the platform sees it.
enum class PathKind { kMissing, kFolder, kFile };

// Whether two names of one file may differ in case (Windows) or not.
enum class NameCase { kExact, kIgnored };

struct WorkFolder {
  std::string folder;  // empty: the current folder
  std::string error;   // why FILE is refused; empty when it is not
};

// The folder to work in for FILE: FILE itself when it is a folder, else the
// folder that holds it (empty for a bare name: the current folder). A file
// not named qor.bin, or nothing at FILE, is refused with the reason.
WorkFolder FolderToWorkIn(const std::string& path, PathKind kind, NameCase nameCase);

}  // namespace velmora
