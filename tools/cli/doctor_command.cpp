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

namespace velmora::cli {

namespace {

// The usage: what the doctor checks is the platform's to say (between these
// two); how it answers is the same everywhere.
constexpr char kDoctorUsageHead[] =
    "usage: velmora-cli doctor [PORT] [--json]\n"
    "\n";
constexpr char kDoctorUsageTail[] =
    "--json prints one JSON object instead: {\"schema\":1, \"ok\":B, \"machine\":[F...],\n"
    "\"ports\":[{\"path\":P, \"label\":L, \"ok\":B, \"findings\":[F...]}...]}, F being\n"
    "{\"problem\":T, \"fix\":T}; a port that cannot be resolved gives \"error\":T.\n"
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";

const std::string kDoctorUsageText = kDoctorUsageHead + std::string(DoctorChecksText()) + kDoctorUsageTail;
const char* const kDoctorUsage = kDoctorUsageText.c_str();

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
  const MachineDoctor doctor;
  std::vector<PortInfo> ports = DescribePorts();
  if (!named.empty()) {
    const PortPattern port = ResolvePortPattern(named, ports);
    if (!port.error.empty()) {
      diagnosis.error = port.error;
      return diagnosis;
    }
    ports = DescribePortPaths({port.path});
  }
  if (named.empty()) diagnosis.machine = doctor.CheckMachine();
  if (ports.empty()) diagnosis.noPorts.push_back(doctor.ExplainNoPorts());
  for (const PortInfo& port : ports) {
    const bool network = IsNetworkPortName(port.path);
    diagnosis.ports.push_back(
        {port, network ? CheckNetworkPort(port.path, doctor.ConnectMilliseconds()) : doctor.CheckPort(port)});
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
  const CLI::Option* port = commandLine.Bind("PORT", named);
  commandLine.Bind("json", json);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  // An empty name ("$PORT" unset in a script) checks no port: it must not answer "ok".
  if (port->count() > 0 && named.empty()) {
    return commandLine.UsageError("the port name is empty; name a port (velmora-cli ports lists them) or none to "
                                  "check every port");
  }
  const Diagnosis diagnosis = Diagnose(named);
  if (json) {
    PrintJson(diagnosis);
  } else {
    PrintText(diagnosis);
  }
  return diagnosis.Problems() ? 1 : kExitOk;
}

}  // namespace velmora::cli
