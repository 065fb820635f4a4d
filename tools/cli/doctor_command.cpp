// velmora-cli doctor [PORT]: finds what is wrong with a serial port and says the fix.

#include <cstdio>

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
    "usage: velmora-cli doctor [PORT]\n"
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
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";
#else
constexpr char kDoctorUsage[] =
    "usage: velmora-cli doctor [PORT]\n"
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
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";
#endif

void Print(const Finding& finding) {
  std::printf("  problem: %s\n  fix:     %s\n", finding.problem.c_str(), finding.fix.c_str());
}

}  // namespace

int RunDoctor(const Args& args) {
  std::string named;
  CommandLine commandLine("doctor", kDoctorUsage);
  commandLine.Options().add_option("PORT", named);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  const DoctorSystem system = ThisSystem();
  std::vector<PortInfo> ports = DescribePorts();
  if (!named.empty()) {
    const PortPattern port = ResolvePortPattern(named, ports);
    if (!port.error.empty()) {
      std::printf("%s\n", port.error.c_str());
      return 1;
    }
    ports = DescribePortPaths({port.path});
  }
  bool problems = false;
  if (named.empty()) {
    const std::vector<Finding> machine = CheckMachine(system);
    if (!machine.empty()) std::printf("this machine:\n");
    for (const Finding& finding : machine) Print(finding);
    problems = !machine.empty();
  }
  if (ports.empty()) {
    Print(ExplainNoPorts(system));
    return 1;
  }
  for (const PortInfo& port : ports) {
    const auto findings = IsNetworkPortName(port.path) ? CheckNetworkPort(port.path, system.connectMilliseconds)
                                                       : CheckPort(port, system);
    const char* verdict = !findings.empty()                 ? ""
                          : IsNetworkPortName(port.path) ? "ok, the server accepted a connection"
                                                          : "ok";
    std::printf("%s (%s): %s\n", port.path.c_str(), port.Label().c_str(), verdict);
    for (const Finding& finding : findings) Print(finding);
    problems = problems || !findings.empty();
  }
  return problems ? 1 : kExitOk;
}

}  // namespace velmora::cli
