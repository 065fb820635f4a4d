// velmora-cli ports: the port table, as the window offers it, with what is
// behind each port.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "download/port_info.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "download/json_text.h"

namespace velmora::cli {

namespace {

// Scripts rely on the keys promised here, so this text and PrintJson must change together.
constexpr char kPortsUsage[] =
    "usage: velmora-cli ports [--json]\n"
    "\n"
    "Lists the serial ports present, as the window offers them: name, path,\n"
    "description, VID:PID, USB serial number and the stable /dev/serial/by-id name.\n"
    "--json prints one JSON list of objects with the keys schema (1), name, path,\n"
    "description, manufacturer, vid, pid, serial, by_id and driver (empty strings\n"
    "where unknown; within schema 1 keys are only ever added),\n"
    "always valid UTF-8: a byte of a name that is not UTF-8 is written as U+FFFD.\n"
    "Each column's value also works as --port where it names one port only:\n"
    "the by-id name, usb:VID:PID, usb:VID:PID:SERIAL or the serial number.\n";

void PrintJson(const std::vector<PortInfo>& ports) {
  // Starts as an array so that no ports gives an empty list instead of null.
  Json list = Json::array();
  for (const PortInfo& p : ports) {
    list.push_back({{"schema", 1}, {"name", p.name}, {"path", p.path}, {"description", p.description},
                    {"manufacturer", p.manufacturer}, {"vid", p.vid}, {"pid", p.pid}, {"serial", p.serial},
                    {"by_id", p.byId}, {"driver", p.driver}});
  }
  std::printf("%s\n", JsonText(list).c_str());
}

void PrintTable(const std::vector<PortInfo>& ports) {
  // The vendor id decides: without it the cell is a dash, whatever pid holds.
  const auto usbId = [](const PortInfo& p) { return p.vid.empty() ? std::string("-") : p.vid + ":" + p.pid; };
  const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  // Each width starts at its heading's length ("description" has 11 letters) and grows to the
  // longest value: with /dev/ttyUSB0 the path column becomes 12 wide. A dash for an empty value
  // always fits. The vid:pid column is fixed at 9, four digits, a colon and four digits, and by-id
  // comes last, so it needs no width.
  std::size_t name = 4, path = 4, description = 11, serial = 6;
  for (const PortInfo& p : ports) {
    name = std::max(name, p.name.size());
    path = std::max(path, p.path.size());
    description = std::max(description, p.description.size());
    serial = std::max(serial, p.serial.size());
  }
  // printf's * reads an int, so a std::size_t must not be passed there.
  const int n = static_cast<int>(name), pa = static_cast<int>(path), d = static_cast<int>(description),
            s = static_cast<int>(serial);
  std::printf("%-*s  %-*s  %-*s  %-9s  %-*s  %s\n", n, "name", pa, "path", d, "description", "vid:pid", s, "serial",
              "by-id");
  for (const PortInfo& p : ports) {
    std::printf("%-*s  %-*s  %-*s  %-9s  %-*s  %s\n", n, p.name.c_str(), pa, p.path.c_str(), d,
                orDash(p.description).c_str(), usbId(p).c_str(), s, orDash(p.serial).c_str(), orDash(p.byId).c_str());
  }
}

}  // namespace

// The flag must be bound before Parse fills it; when Parse yields an exit code, that is returned
// before any port is looked up.
int RunPorts(const Args& args) {
  bool json = false;
  CommandLine commandLine("ports", kPortsUsage);
  commandLine.Bind("json", json);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  const std::vector<PortInfo> ports = DescribePorts();
  // Comes before the check for no ports, so a script gets valid JSON on stdout even then.
  if (json) {
    PrintJson(ports);
    return kExitOk;
  }
  if (ports.empty()) {
    // Goes to stderr, so stdout stays empty; finding no ports still counts as success.
    std::fprintf(stderr, "velmora-cli: no serial ports found (velmora-cli doctor tells the likely reasons)\n");
    return kExitOk;
  }
  PrintTable(ports);
  return kExitOk;
}

}  // namespace velmora::cli
