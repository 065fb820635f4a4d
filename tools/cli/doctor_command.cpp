// velmora-cli doctor [PORT]: finds what is wrong with a serial port and says the fix.

#include <algorithm>
#include <cstdio>

#include "download/json_text.h"
#include "download/port_factory.h"
#include "download/port_info.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/doctor_network.h"
#include "tools/cli/flash_publish.h"
#include "tools/cli/mqtt_client.h"
#include "platform/platform.h"

namespace velmora::cli {

namespace {

// The usage: what the doctor checks is the platform's to say (between these
// two); how it answers is the same everywhere.
constexpr char kDoctorUsageHead[] =
    "usage: velmora-cli doctor [PORT] [--json]\n"
    "       velmora-cli doctor --publish URL [--station-name NAME] [--publish-ca FILE]\n"
    "                          [--publish-cert FILE --publish-key FILE]\n"
    "                          [--publish-password-file FILE] [--json]\n"
    "\n"
    "With --publish it checks the broker a station publishes to instead: that its\n"
    "name resolves, that it accepts a connection (and, for mqtts://, that its\n"
    "certificate verifies), that it accepts the user and password, and that the\n"
    "user may publish under PREFIX/STATION (an empty message to\n"
    "PREFIX/STATION/doctor, whose acknowledgement says so). STATION is\n"
    "--station-name, else this machine's name, as flash takes it.\n"
    "\n";
// The JSON shapes described here are built by hand in PrintJson and DoctorBroker, so a key added
// or renamed there has to be changed here too.
constexpr char kDoctorUsageTail[] =
    "--json prints one JSON object instead: {\"schema\":1, \"ok\":B, \"machine\":[F...],\n"
    "\"ports\":[{\"path\":P, \"label\":L, \"ok\":B, \"findings\":[F...]}...]}, F being\n"
    "{\"problem\":T, \"fix\":T}; a port that cannot be resolved gives \"error\":T. With\n"
    "--publish: {\"schema\":1, \"ok\":B, \"broker\":{\"url\":U, \"ok\":B, \"findings\":[F...]}}.\n"
    "\n"
    "exit codes: 0 nothing wrong; 1 a problem was found; 2 usage.\n";

// Built during static initialization, before main, so DoctorChecksText() must not rely on a global
// of another source file that is itself built at run time. The pointer below aims into this
// string's buffer, which is why the string comes first and stays const.
const std::string kDoctorUsageText = kDoctorUsageHead + std::string(DoctorChecksText()) + kDoctorUsageTail;
const char* const kDoctorUsage = kDoctorUsageText.c_str();

// What the doctor found, printed for a person or as JSON.
struct PortCheck {
  PortInfo port;
  // Empty means the port passed; the text verdict, the JSON "ok" and the exit code are all derived
  // from that.
  std::vector<Finding> findings;
};
struct Diagnosis {
  std::string error;               // the named port could not be resolved
  std::vector<Finding> machine;    // this machine's problems
  std::vector<Finding> noPorts;    // why no port is present, when none is
  std::vector<PortCheck> ports;
  // The one verdict behind both the JSON "ok" and the exit code. Finding no port at all counts as
  // a problem, so a machine with nothing plugged in ends with 1 although no port failed a check.
  bool Problems() const {
    return !error.empty() || !machine.empty() || !noPorts.empty() ||
           std::any_of(ports.begin(), ports.end(), [](const PortCheck& c) { return !c.findings.empty(); });
  }
};

// An empty name means every port present plus the machine itself; a given name narrows the work to
// that one port. A name that does not resolve returns at once with only error set, so the machine
// and ports lists stay empty.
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
    // The pattern may have matched by something other than a path, so the list of all ports is
    // replaced by a description of the single path it resolved to.
    ports = DescribePortPaths({port.path});
  }
  // Machine-wide problems are looked for only when no port was named, so they cannot turn the
  // verdict on a named port into a failure.
  if (named.empty()) diagnosis.machine = doctor.CheckMachine();
  if (ports.empty()) diagnosis.noPorts.push_back(doctor.ExplainNoPorts());
  for (const PortInfo& port : ports) {
    // A network name is tested by really connecting, which can hold the loop for up to
    // ConnectMilliseconds() plus the 2000 ms allowed for resolving the name. Ports are checked one
    // after another, so such waits add up.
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
  // These come without a heading: they explain an empty port list, in which case the loop below
  // prints nothing.
  for (const Finding& finding : diagnosis.noPorts) Print(finding);
  for (const PortCheck& check : diagnosis.ports) {
    const bool network = IsNetworkPortName(check.port.path);
    // With findings the verdict is left blank and the lines beneath the port say what is wrong.
    // The network wording claims no more than was tested: a connection was accepted.
    const char* verdict = !check.findings.empty() ? "" : network ? "ok, the server accepted a connection" : "ok";
    std::printf("%s (%s): %s\n", check.port.path.c_str(), check.port.Label().c_str(), verdict);
    for (const Finding& finding : check.findings) Print(finding);
  }
}

Json FindingsJson(const std::vector<Finding>& findings) {
  // Starting from an explicit array makes an empty list print as [] and not as null, so a reader
  // can always iterate over it.
  Json list = Json::array();
  for (const Finding& finding : findings) list.push_back({{"problem", finding.problem}, {"fix", finding.fix}});
  return list;
}

void PrintJson(const Diagnosis& diagnosis) {
  Json out = {{"schema", 1}, {"ok", !diagnosis.Problems()}};
  if (!diagnosis.error.empty()) out["error"] = diagnosis.error;
  // The JSON has no key of its own for missing ports, so those findings are appended to a copy of
  // the machine's. With nothing plugged in and no machine problem, the output has "ok" false, one
  // entry in "machine" and an empty "ports".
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

// The broker's check: what failed and how to mend it, or nothing.
std::vector<Finding> CheckPublishBroker(const BrokerAccess& access, const std::string& station) {
  using K = BrokerCheck::Kind;
  // The callback that could stop the check always answers false, so the five seconds are the limit
  // passed in. The topic ends in "doctor", keeping the test message apart from the station's other
  // topics.
  const BrokerCheck check = CheckBroker(access, std::chrono::seconds(5), [] { return false; },
                                        production::StationTopic(access.url, station, "doctor"));
  std::string fix;
  // There is no default case: a kind added to BrokerCheck without a case here would still be
  // reported as a problem, but with an empty fix.
  switch (check.kind) {
    case K::kOk: return {};
    case K::kNoClient: fix = "publish from the Linux build"; break;
    case K::kUnresolved: fix = "check the host in the URL, and this machine's name service (DNS, /etc/hosts)"; break;
    case K::kUnreachable:
      fix = "check that the broker runs and listens on port " + std::to_string(access.url.port) +
            ", and that no firewall between here and it drops the connection";
      break;
    case K::kRefused:
      fix = "check the user in the URL, the password in VELMORA_MQTT_PASSWORD or --publish-password-file, and the "
            "broker's password file and ACL";
      break;
    case K::kCertificate:
      fix = "give the CA that signed the broker's certificate with --publish-ca, and name the broker in the URL as "
            "its certificate does";
      break;
    case K::kNotAllowed:
      fix = "let the user write under " + access.url.prefix + "/" + station + " in the broker's ACL (with 'pattern "
            "readwrite " + access.url.prefix + "/%u/#' the station's name must be its user: give it with "
            "--station-name), or publish under the name the ACL allows";
      break;
    case K::kFailed: fix = "check the files named and the URL"; break;
  }
  return {{check.text, fix}};
}

// Whatever prevents the check from starting is reported on standard error and ends the command
// early; a broker that fails the check is a result, printed on standard output with exit code 1.
int DoctorBroker(const FlashOptions& options, bool json) {
  if (!MqttAvailable()) {
    PrintError("doctor: --publish: this build has no MQTT client (checking a broker needs the Linux build for now)");
    return kExitUsage;
  }
  BrokerAccess access;
  if (const ExitNow exit = ReadBrokerAccess("doctor", options, access)) return *exit;
  const std::string station = options.stationName.empty() ? HostName() : options.stationName;
  // The name becomes one level of the topic, so it is checked before CheckPublishBroker builds a
  // topic from it. This also covers a machine name taken by default, which the user never typed.
  if (const std::string problem = production::TopicLevelProblem(station); !problem.empty()) {
    PrintError("doctor: --publish: the station's name '" + station + "' is its topic level, and it " + problem +
               ": give another with --station-name");
    return kExitUsage;
  }
  const std::vector<Finding> findings = CheckPublishBroker(access, station);
  if (json) {
    const Json broker = {{"url", options.publish}, {"ok", findings.empty()}, {"findings", FindingsJson(findings)}};
    std::printf("%s\n", JsonText({{"schema", 1}, {"ok", findings.empty()}, {"broker", broker}}).c_str());
  } else {
    const std::string user = access.url.user.empty() ? "" : ", accepted the user " + access.url.user;
    const std::string allowed = " and took a message under " + access.url.prefix + "/" + station;
    // The temporary string behind c_str() lives until the end of this whole statement, so printf
    // may read it; storing the pointer for later use would leave it dangling.
    std::printf("%s: %s\n", options.publish.c_str(),
                findings.empty() ? ("ok, the broker resolved, connected" + user + allowed).c_str() : "");
    for (const Finding& finding : findings) Print(finding);
  }
  return findings.empty() ? kExitOk : 1;
}

}  // namespace

int RunDoctor(const Args& args) {
  std::string named;
  bool json = false;
  FlashOptions broker;  // --publish and its files, as flash takes them
  CommandLine commandLine("doctor", kDoctorUsage);
  // Kept after binding because count() tells an empty argument from an absent one, which the
  // string alone cannot: named is empty in both cases.
  const CLI::Option* port = commandLine.Bind("PORT", named);
  commandLine.Bind("json", json);
  commandLine.Bind("publish", broker.publish);
  commandLine.Bind("publish-ca", broker.publishCa);
  commandLine.Bind("publish-cert", broker.publishCert);
  commandLine.Bind("publish-key", broker.publishKey);
  commandLine.Bind("publish-password-file", broker.publishPasswordFile);
  commandLine.Bind("station-name", broker.stationName);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (!broker.publish.empty()) {
    // Going by count() refuses even an empty PORT beside --publish.
    if (port->count() > 0) return commandLine.UsageError("check a port or a broker (--publish), one at a time");
    return DoctorBroker(broker, json);
  }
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
