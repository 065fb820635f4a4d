// The Windows doctor's checks over device records (no system call here;
// ThisSystem, in doctor_system.cpp, reads the machine).

#include "platform/win32/doctor.h"

#include <algorithm>

namespace velmora {

namespace {

// One row of the chip table. DriverForChip compares vid and pid as exact text, so hex digits are
// kept here in lower case and with leading zeros: "10C4" or "403" would match no row.
struct Chip {
  const char* vid;
  const char* pid;
  // A noun phrase, since CheckMachine puts it between "install " and ", then plug the board in
  // again".
  const char* driver;
};

// The USB serial chips boards carry, and where their drivers come from.
constexpr Chip kChips[] = {
    {"0403", "6001", "FTDI's VCP driver (CDM, from ftdichip.com or Windows Update)"},
    {"0403", "6010", "FTDI's VCP driver (CDM, from ftdichip.com or Windows Update)"},
    {"0403", "6011", "FTDI's VCP driver (CDM, from ftdichip.com or Windows Update)"},
    {"0403", "6014", "FTDI's VCP driver (CDM, from ftdichip.com or Windows Update)"},
    {"0403", "6015", "FTDI's VCP driver (CDM, from ftdichip.com or Windows Update)"},
    {"1a86", "7523", "WCH's CH341SER driver for the CH340/CH341 (from wch-ic.com or Windows Update)"},
    {"1a86", "5523", "WCH's CH341SER driver for the CH340/CH341 (from wch-ic.com or Windows Update)"},
    {"1a86", "55d2", "WCH's CH343SER driver for the CH9102/CH343 (from wch-ic.com)"},
    {"1a86", "55d3", "WCH's CH343SER driver for the CH9102/CH343 (from wch-ic.com)"},
    {"1a86", "55d4", "WCH's CH343SER driver for the CH9102/CH343 (from wch-ic.com)"},
    {"10c4", "ea60", "Silicon Labs' CP210x VCP driver (from silabs.com or Windows Update)"},
    {"10c4", "ea70", "Silicon Labs' CP210x VCP driver (from silabs.com or Windows Update)"},
    {"10c4", "ea71", "Silicon Labs' CP210x VCP driver (from silabs.com or Windows Update)"},
    {"067b", "2303", "Prolific's PL2303 driver (from prolific.com.tw or Windows Update)"},
    {"067b", "23a3", "Prolific's PL2303 driver (from prolific.com.tw or Windows Update)"},
};

// Device Manager's problem codes, in its own words (shortened).
std::string ProblemText(unsigned code) {
  // A code not listed here gets the general sentence; Problem puts the number in front, so such a
  // code can still be told from the others.
  switch (code) {
    case 1: return "the device is not configured correctly";
    case 10: return "the device cannot start";
    case 18: return "its drivers must be reinstalled";
    case 22: return "the device is disabled";
    case 24: return "the device is not present, not working, or has no drivers";
    case 28: return "the drivers for this device are not installed";
    case 31: return "Windows cannot load the drivers for this device";
    case 37: return "the driver returned a failure";
    case 39: return "the driver is corrupted or missing";
    case 43: return "Windows stopped the device because it reported problems";
    case 52: return "Windows cannot verify the driver's digital signature";
    default: return "the device does not work";
  }
}

// Code 28 becomes "problem code 28: the drivers for this device are not installed". Zero means no
// problem throughout this code, so callers test for it before they ask for this text.
std::string Problem(unsigned code) { return "problem code " + std::to_string(code) + ": " + ProblemText(code); }

std::string UsbId(const UsbIdentity& usb) { return usb.vid + ":" + usb.pid; }

// Takes the friendly name, then the description, then the instance id, so that a device whose
// driver never gave it a name can still be identified in a finding.
std::string NameOf(const SerialDevice& device) {
  const std::string name = !device.friendlyName.empty() ? device.friendlyName : device.deviceDescription;
  return name.empty() ? device.instanceId : name;
}

// Whether a working port sits on device (the device itself, or a port below it).
bool HasComPort(const SerialDevice& device, const DeviceSnapshot& snapshot) {
  return std::any_of(snapshot.devices.begin(), snapshot.devices.end(), [&](const SerialDevice& port) {
    // A port record with a problem code, or with a name that is no COM name, does not count as
    // working. The chip may be the port itself (same instance id) or its direct parent; a port two
    // levels below is not found.
    return !ComName(port.portName).empty() && port.problemCode == 0 &&
           (port.instanceId == device.instanceId || port.parentId == device.instanceId);
  });
}

// Reports a problem code on the port's own device. CheckPort relies on this finding when it leaves
// out the attempt to open such a port.
void CheckOwnDevice(const PortInfo& port, const SerialDevice& device, std::vector<Finding>& findings) {
  if (device.problemCode == 0) return;
  findings.push_back({port.path + "'s device (" + NameOf(device) + ") does not work, " + Problem(device.problemCode),
                      "plug it in again; if that does not help: Device Manager > Ports (COM & LPT) > " + NameOf(device) +
                          " > Uninstall device, then plug it in again so Windows installs its driver anew"});
}

// Looks for a COM number used twice, in two independent places: the device records and the
// SERIALCOMM names. The caller must have made sure that port.path has a COM name.
void CheckClaims(const PortInfo& port, const DoctorSystem& system, std::vector<Finding>& findings) {
  std::vector<std::string> claimants;
  for (const SerialDevice& device : system.snapshot.devices) {
    // Both sides go through ComName. If port.path had none, its empty result would equal that of
    // each device without a COM port, and they would all be listed as claimants.
    if (ComName(device.portName) == ComName(port.path)) claimants.push_back(NameOf(device) + " [" + device.instanceId + "]");
  }
  // Counted apart from the claimants and not added to them: an ordinary port has one device record
  // and one SERIALCOMM entry, which makes 1 and 1, not two claims.
  const auto mapped = std::count_if(system.snapshot.serialComm.begin(), system.snapshot.serialComm.end(),
                                    [&](const std::string& name) { return ComName(name) == ComName(port.path); });
  // Two in either place are enough. With two claimants the finding lists them by name and instance
  // id; with fewer, only the doubled SERIALCOMM name can be reported.
  if (claimants.size() < 2 && mapped < 2) return;
  std::string list;
  for (const std::string& claimant : claimants) list += "\n    " + claimant;
  findings.push_back(
      {"two devices claim " + port.path + "; only one of them can be opened under that name" +
           (claimants.size() >= 2 ? ":" + list : std::string(" (SERIALCOMM names it twice)")),
       "give one of them another number: Device Manager > Ports (COM & LPT) > the device > Properties > Port Settings "
       "> Advanced > COM Port Number"});
}

// A timer of 16 is reported as "up to 16 ms"; 1 or less gives no finding, as 1 is the setting the
// advice asks for.
void CheckLatency(const PortInfo& port, const SerialDevice& device, std::vector<Finding>& findings) {
  if (device.latencyTimer <= 1) return;
  const std::string ms = std::to_string(device.latencyTimer);
  findings.push_back(
      {port.path + " holds each answer up to " + ms +
           " ms (the FTDI adapter's latency timer): at 115200 that costs this lock-step protocol up to 70% (1 ms: "
           "about 4%)",
       "Device Manager > Ports (COM & LPT) > " + NameOf(device) +
           " > Properties > Port Settings > Advanced > Latency Timer (msec): 1\n"
           "  (the registry value LatencyTimer = 1 under HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + device.instanceId +
           "\\Device Parameters, as administrator; then plug the adapter in again)"});
}

// Turns the result of an attempt to open the port into a finding. An open that worked, or failed
// for some other reason, adds nothing.
void CheckHeld(const PortInfo& port, OpenAnswer answer, std::vector<Finding>& findings) {
  switch (answer) {
    case OpenAnswer::kAccessDenied:
      findings.push_back({port.path + " is held by another program (opening it was refused: access denied); Windows "
                                      "does not tell which program",
                          "close the program that has it open (a serial terminal, an IDE's serial monitor, another "
                          "Velmora, a modem or phone tool), then try again"});
      break;
    // Reached only for a listed port, which is why the text may say so: CheckPort has already
    // returned for an unlisted port with this answer.
    case OpenAnswer::kNotFound:
      findings.push_back({port.path + " is listed but cannot be opened (the system finds no such device)",
                          "plug the board in again; velmora-cli ports lists the ports present"});
      break;
    case OpenAnswer::kOpened:
    case OpenAnswer::kOther: break;
  }
}

}  // namespace

// An empty result means the chip is not in the table. CheckMachine uses that to pass over the USB
// devices that are no known serial chip.
std::string DriverForChip(const std::string& vid, const std::string& pid) {
  for (const Chip& chip : kChips) {
    if (vid == chip.vid && pid == chip.pid) return chip.driver;
  }
  return {};
}

// Checks one port and returns what it found, empty if nothing. A name that is no COM port, or a
// port that does not exist, ends the checks with that single finding; otherwise the findings of
// the separate checks add up.
std::vector<Finding> CheckPort(const PortInfo& port, const DoctorSystem& system) {
  std::vector<Finding> findings;
  const std::string com = ComName(port.path);
  if (com.empty()) {
    findings.push_back({port.path + " is no COM port (a serial port on Windows is named COMn)",
                        "name the board's port; velmora-cli ports lists the ports present"});
    return findings;
  }
  // Called at most once per check, because opening a serial port changes its modem lines. Without
  // a tryOpen function the answer is kOther, which leads to no finding, neither "held" nor "does
  // not exist".
  const auto open = [&] { return system.tryOpen ? system.tryOpen(com) : OpenAnswer::kOther; };
  const std::vector<std::string> present = ComPortsOf(system.snapshot);
  const SerialDevice* device = DeviceOfPort(com, system.snapshot);
  // Either source is enough: a device record for the port, or its name among the snapshot's COM
  // ports.
  const bool listed = device || std::find(present.begin(), present.end(), com) != present.end();
  // A port neither list knows may still open (a port a driver did not
  // register); only the system's "no such device" says it is not there.
  const OpenAnswer unlisted = listed ? OpenAnswer::kOther : open();
  // An unlisted port that answers "access denied" does exist, so it goes on to the checks below
  // and is reported as held.
  if (!listed && unlisted == OpenAnswer::kNotFound) {
    findings.push_back({port.path + " does not exist", "is the board plugged in? velmora-cli ports lists the ports present"});
    return findings;
  }
  if (device) CheckOwnDevice(port, *device, findings);
  CheckClaims(port, system, findings);
  if (device) CheckLatency(port, *device, findings);
  // An unlisted port was opened above, so that answer is used again. A listed one is opened only
  // now, and not if its device has a problem code, which would explain the failure already.
  if (!listed) CheckHeld(port, unlisted, findings);
  else if (device == nullptr || device->problemCode == 0) CheckHeld(port, open(), findings);
  return findings;
}

// Looks for known USB serial chips that are plugged in but give no working COM port, whatever port
// the user named.
std::vector<Finding> CheckMachine(const DoctorSystem& system) {
  std::vector<Finding> findings;
  const auto& devices = system.snapshot.devices;
  for (const SerialDevice& device : devices) {
    const UsbIdentity usb = UsbIdentityOf(device);
    const std::string driver = DriverForChip(usb.vid, usb.pid);
    if (driver.empty() || HasComPort(device, system.snapshot)) continue;
    // A chip whose port device exists is told of once, by that port device.
    const bool portBelow = std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& child) {
      // HasComPort was false, so a port found here has a problem code or no COM name.
      return child.parentId == device.instanceId && child.className == "Ports";
    });
    if (portBelow) continue;
    // The driver is in place and reports no problem, so installing it again would not help; the
    // advice is to turn on its COM port instead. With problem code 28, say, this is false, and the
    // finding gives that code and the driver to install.
    const bool ftdiWithoutPort = device.problemCode == 0 && device.service == "FTDIBUS";
    const std::string why = device.problemCode != 0 ? Problem(device.problemCode)
                            : ftdiWithoutPort       ? "FTDI's driver is loaded but makes no COM port for it"
                                                    : "no serial driver makes a COM port for it";
    findings.push_back(
        {"a USB serial chip (" + UsbId(usb) + ", " + NameOf(device) + ") is plugged in but has no COM port: " + why,
         ftdiWithoutPort ? "Device Manager > Universal Serial Bus controllers > " + NameOf(device) +
                               " > Properties > Advanced > Load VCP, then plug the board in again"
                         : "install " + driver + ", then plug the board in again"});
  }
  return findings;
}

// The same general advice whatever the snapshot holds; findings about a particular chip come from
// CheckMachine.
Finding ExplainNoPorts(const DoctorSystem& system) {
  (void)system;
  return {"no serial port is present",
          "plug the board in with a data cable (a charge-only cable has no data lines), then run velmora-cli ports "
          "again;\n  look in Device Manager under Ports (COM & LPT) and Other devices: a board whose driver is missing "
          "shows there with a yellow mark (View > Show hidden devices lists boards plugged in before)"};
}

}  // namespace velmora
