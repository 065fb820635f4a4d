// velmora-cli doctor [PORT]: finds what is wrong with a serial port and says the fix.

#include <algorithm>
#include <cstdio>

#include "download/json_text.h"
#include "download/port_factory.h"
#include "download/port_info.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/doctor_network.h"
#include "platform/platform.h"
// The platform's checks, under the same names on each.
#ifdef _WIN32
#include "platform/win32/doctor.h"
#else
#include "platform/posix/doctor.h"
#endif

namespace velmora::cli {

namespace {

#ifdef _WIN32
constexpr char kDoctorUsage[] =
    "usage: velmora-cli doctor [PORT] [--json]\n"
    "\n"
    "Checks PORT (any --port form; without it, every COM port present) for what stops\n"
    "a download and prints the fix for each problem: a device that does not work (its\n"
    "problem code), two devices claiming one COM number, an FTDI latency timer that\n"
    "slows the protocol, another program holding the port (the port is opened for a\n"
    "moment to learn this); without a port named, also a USB serial chip that has no\n"
    "COM port (its driver missing or failed: which driver it needs), and with no port\n"
    "at all, the likely reasons. Nothing is changed. For rfc2217://HOST:PORT and\n"
    "tcp://HOST:PORT it finds the host and connects (a few seconds at most), and\n"
    "says whether the server accepted the connection.\n"
    "--json prints one JSON object instead: {\"schema\":1, \"ok\":B, \"machine\":[F...],\n"
    "\"ports\":[{\"path\":P, \"label\":L, \"ok\":B, \"findings\":[F...]}...]}, F being\n"
    "{\"problem\":T, \"fix\":T}; a port that cannot be resolved gives \"error\":T.\n"
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";
#else
constexpr char kDoctorUsage[] =
    "usage: velmora-cli doctor [PORT] [--json]\n"
    "\n"
    "Checks PORT (any --port form; without it, every port present) for what stops a\n"
    "download and prints the fix for each problem: a user who may not open the device\n"
    "(the dialout group, or a group not yet in this login), another process holding\n"
    "it, ModemManager probing it, brltty claiming the USB serial chip, an adapter\n"
    "latency that slows the protocol; with no port at all, the likely reasons. A path\n"
    "that is no serial device (a file, a folder, a FIFO, /dev/zero, /dev/tty) is said\n"
    "to be what it is, without opening it. For rfc2217://HOST:PORT and tcp://HOST:PORT\n"
    "it checks the name's form, finds the host and connects (a few seconds at most),\n"
    "and says whether the server accepted the connection.\n"
    "--json prints one JSON object instead: {\"schema\":1, \"ok\":B, \"machine\":[F...],\n"
    "\"ports\":[{\"path\":P, \"label\":L, \"ok\":B, \"findings\":[F...]}...]}, F being\n"
    "{\"problem\":T, \"fix\":T}; a port that cannot be resolved gives \"error\":T.\n"
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";
#endif

// What the doctor found, printed for a person or as JSON.
struct PortCheck {
  PortInfo port;
  std::vector<Finding> findings;
};
struct Diagnosis {
  std::string error;               // the named port could not be resolved
  std::vector<Finding> machine;    // this machine's problems
  std::vector<Finding> noPorts;    // why no port is present, when none is
  std::vector<PortCheck> ports;
  bool Problems() const {
    return !error.empty() || !machine.empty() || !noPorts.empty() ||
           std::any_of(ports.begin(), ports.end(), [](const PortCheck& c) { return !c.findings.empty(); });
  }
};

Diagnosis Diagnose(const std::string& named) {
  Diagnosis diagnosis;
  const DoctorSystem system = ThisSystem();
  std::vector<PortInfo> ports = DescribePorts();
  if (!named.empty()) {
    const PortPattern port = ResolvePortPattern(named, ports);
    if (!port.error.empty()) {
      diagnosis.error = port.error;
      return diagnosis;
    }
    ports = DescribePortPaths({port.path});
  }
  if (named.empty()) diagnosis.machine = CheckMachine(system);
  if (ports.empty()) diagnosis.noPorts.push_back(ExplainNoPorts(system));
  for (const PortInfo& port : ports) {
    diagnosis.ports.push_back({port, IsNetworkPortName(port.path) ? CheckNetworkPort(port.path, system.connectMilliseconds)
                                                                  : CheckPort(port, system)});
  }
  return diagnosis;
}

void Print(const Finding& finding) {
  std::printf("  problem: %s\n  fix:     %s\n", finding.problem.c_str(), finding.fix.c_str());
}

void PrintText(const Diagnosis& diagnosis) {
  if (!diagnosis.error.empty()) std::printf("%s\n", diagnosis.error.c_str());
  if (!diagnosis.machine.empty()) std::printf("this machine:\n");
  for (const Finding& finding : diagnosis.machine) Print(finding);
  for (const Finding& finding : diagnosis.noPorts) Print(finding);
  for (const PortCheck& check : diagnosis.ports) {
    const bool network = IsNetworkPortName(check.port.path);
    const char* verdict = !check.findings.empty() ? "" : network ? "ok, the server accepted a connection" : "ok";
    std::printf("%s (%s): %s\n", check.port.path.c_str(), check.port.Label().c_str(), verdict);
    for (const Finding& finding : check.findings) Print(finding);
  }
}

Json FindingsJson(const std::vector<Finding>& findings) {
  Json list = Json::array();
  for (const Finding& finding : findings) list.push_back({{"problem", finding.problem}, {"fix", finding.fix}});
  return list;
}

void PrintJson(const Diagnosis& diagnosis) {
  Json out = {{"schema", 1}, {"ok", !diagnosis.Problems()}};
  if (!diagnosis.error.empty()) out["error"] = diagnosis.error;
  std::vector<Finding> machine = diagnosis.machine;
  machine.insert(machine.end(), diagnosis.noPorts.begin(), diagnosis.noPorts.end());
  out["machine"] = FindingsJson(machine);
  out["ports"] = Json::array();
  for (const PortCheck& check : diagnosis.ports) {
    out["ports"].push_back({{"path", check.port.path}, {"label", check.port.Label()},
                            {"ok", check.findings.empty()}, {"findings", FindingsJson(check.findings)}});
  }
  std::printf("%s\n", JsonText(out).c_str());
}

}  // namespace

int RunDoctor(const Args& args) {
  std::string named;
  bool json = false;
  CommandLine commandLine("doctor", kDoctorUsage);
  commandLine.Options().add_option("PORT", named);
  commandLine.Options().add_flag("--json", json);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  const Diagnosis diagnosis = Diagnose(named);
  if (json) {
    PrintJson(diagnosis);
  } else {
    PrintText(diagnosis);
  }
  return diagnosis.Problems() ? 1 : kExitOk;
}

}  // namespace velmora::cli
