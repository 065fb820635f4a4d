// velmora-cli: the firmware sender without a window. Same loader, link,
// protocol and download control as the window.

#include <cstdio>
#include <string>
#include <vector>

#include "download/serial_port.h"
#include "platform/platform.h"
#include "production/display_text.h"
#include "tools/cli/commands.h"
#include "velmora_version.h"

namespace velmora::cli {

// One line for a person: paths, values and reasons in it come from files,
// the environment and devices, so its control characters are shown escaped,
// never handed to the terminal.
void PrintError(const std::string& message) {
  std::fprintf(stderr, "velmora-cli: %s\n", production::ShownText(message).c_str());
}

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
    "  station --port PORT... | --all [flash options] [--listen ADDR:PORT]\n"
    "      flash --station with a page in the browser: a tile per slot, counts,\n"
    "      yield, scanned serial numbers and alarms.\n"
    "  simulate [--link PATH | --tty PATH] [--out FILE] [fault options]\n"
    "      Play the device on a pseudo-terminal, for trying Velmora without a board.\n"
    "  ports [--json]\n"
    "      List the serial ports present and what is behind each.\n"
    "  doctor [PORT | --publish URL]\n"
    "      Find what stops a port (or the line's broker) from working, and print the fix.\n"
    "  config [FLASH OPTIONS]\n"
    "      Show the settings flash would run with and where each came from.\n"
    "  log summary FILE [--since TIME] [--csv]\n"
    "      Read a production record (flash --log) back: totals, or CSV.\n"
    "  line URL [--json]\n"
    "      Show every station of a production line from the factory's MQTT broker.\n"
    "  sample OUT [--sealed] [--size BYTES]\n"
    "      Write a sample firmware file (plain, or sealed with --sealed).\n"
    "\n"
    "Run 'velmora-cli COMMAND --help' for a command's options and exit codes;\n"
    "'velmora-cli --version' prints the version.\n";

// The arguments after the program's name, in UTF-8 as all text inside is.
Args ArgumentsInUtf8(int argc, char** argv) {
  Args all = ProgramArguments(argc, argv);
  if (!all.empty()) all.erase(all.begin());
  return all;
}

int Run(const Args& arguments) {
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    std::fputs(kUsage, arguments.empty() ? stderr : stdout);
    return arguments.empty() ? kExitUsage : kExitOk;
  }
  if (arguments[0] == "--version") {
    std::printf("%s\n", velmora::kVersionText);
    return kExitOk;
  }
  const std::string& command = arguments[0];
  const Args args(arguments.begin() + 1, arguments.end());
  if (command == "inspect") return RunInspect(args);
  if (command == "sample") return RunSample(args);
  if (command == "flash") return RunFlash(args);
  if (command == "station") return RunStation(args);
  if (command == "simulate") return RunSimulate(args);
  if (command == "ports") return RunPorts(args);
  if (command == "doctor") return RunDoctor(args);
  if (command == "log") return RunLog(args);
  if (command == "config") return RunConfig(args);
  if (command == "line") return RunLine(args);
  PrintError("unknown command '" + command + "' (see velmora-cli --help)");
  return kExitUsage;
}

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  velmora::UseUtf8Console();  // text goes out as UTF-8
  velmora::SetPortHintWords(velmora::PortHint::kListPorts, "velmora-cli ports lists the serial ports present");
  // The tests' variable that makes platform calls fail on purpose.
  if (std::string why; !velmora::ArmFaultsFromEnvironment(why)) {
    velmora::cli::PrintError(why);
    return velmora::kExitUsage;
  }
  return velmora::cli::Run(velmora::cli::ArgumentsInUtf8(argc, argv));
}
