// velmora-cli: the firmware sender without a window. Same loader, link,
// protocol and download control as the window.

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/commands.h"
#include "velmora_version.h"

namespace velmora::cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "velmora-cli: %s\n", message.c_str()); }

namespace {

constexpr char kUsage[] =
    "usage: velmora-cli COMMAND [OPTIONS]\n"
    "\n"
    "Sends device firmware over a serial line with a byte-acknowledged block protocol.\n"
    "\n"
    "commands:\n"
    "  inspect FILE [--image OUT] [--verbose]\n"
    "      Check a firmware file and show its form, records, time stamps and transmit\n"
    "      image; --image writes the exact bytes a device receives.\n"
    "  flash --port PORT [--port PORT...] [--file FILE] [--timeout SECONDS] [--json]\n"
    "      Send qor.bin (or FILE) to the device on each PORT (a serial port, or\n"
    "      rfc2217:// or tcp:// for a network serial server), with progress.\n"
    "  simulate [--link PATH | --tty PATH] [--out FILE] [fault options]\n"
    "      Play the device on a pseudo-terminal, for trying Velmora without a board.\n"
    "  ports [--json]\n"
    "      List the serial ports present and what is behind each.\n"
    "  doctor [PORT]\n"
    "      Find what stops a port from working, and print the fix.\n"
    "  sample OUT [--sealed] [--size BYTES]\n"
    "      Write a sample firmware file (plain, or sealed with --sealed).\n"
    "\n"
    "Run 'velmora-cli COMMAND --help' for a command's options and exit codes;\n"
    "'velmora-cli --version' prints the version.\n";

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", velmora::kVersionText);
    return kExitOk;
  }
  const std::string command = argv[1];
  const Args args(argv + 2, argv + argc);
  if (command == "inspect") return RunInspect(args);
  if (command == "sample") return RunSample(args);
  if (command == "flash") return RunFlash(args);
  if (command == "simulate") return RunSimulate(args);
  if (command == "ports") return RunPorts(args);
  if (command == "doctor") return RunDoctor(args);
  PrintError("unknown command '" + command + "' (see velmora-cli --help)");
  return kExitUsage;
}
