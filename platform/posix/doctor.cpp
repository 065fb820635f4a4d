/*
 * Finds out why a serial port may refuse to open or work badly, and words each cause with a remedy
 * as a Finding. CheckPort takes one stat of the port and hands it on: a missing path or a wrong
 * kind of file ends the examination, after which the other checks each add to the same list
 * independently. Roots, ids, groups and the kernel log reader come in through DoctorSystem, which
 * ThisSystem fills for the running process. ExplainNoPorts serves the case where there is no port
 * to examine.
 */
#include "platform/posix/doctor.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/port_factory.h"
#include "platform/posix/port_holders.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be read gives an empty string, so callers that search the text
// simply find nothing.
std::string ReadAllText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The group file's entry for gid: its name and members.
bool FindGroup(const std::string& groupFile, gid_t gid, std::string& name, std::vector<std::string>& members) {
  std::ifstream in(groupFile);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    // In "dialout:x:20:user1,user2" field 2 is the gid and field 3 the member list. With no
    // members the line ends in a colon and getline yields three fields only, hence the separate
    // test before field 3 is read.
    if (fields.size() < 3 || fields[2] != std::to_string(gid)) continue;
    name = fields[0];
    members.clear();
    if (fields.size() > 3) {
      std::stringstream list(fields[3]);
      for (std::string member; std::getline(list, member, ',');) members.push_back(member);
    }
    return true;
  }
  return false;
}

// Moves a path under /dev/ to devRoot: with devRoot "/tmp/dev", "/dev/ttyUSB0" becomes
// "/tmp/dev/ttyUSB0". Other paths stay as they are. Findings still show port.path, the name the
// user knows.
std::string DevicePath(const PortInfo& port, const DoctorSystem& system) {
  const std::string prefix = "/dev/";
  return port.path.rfind(prefix, 0) == 0 ? system.devRoot + "/" + port.path.substr(prefix.size()) : port.path;
}

// Adds at most one finding, and none as soon as one way to both read and write is found: as root,
// as owner, through the bits for others, or through a group this process holds. One permission
// without the other does not count.
void CheckAccess(const PortInfo& port, const struct stat& info, const DoctorSystem& system,
                 std::vector<Finding>& findings) {
  const mode_t mode = info.st_mode;
  if (system.uid == 0 || (info.st_uid == system.uid && (mode & S_IRUSR) && (mode & S_IWUSR))) return;
  if ((mode & S_IROTH) && (mode & S_IWOTH)) return;
  const bool inGroup = std::find(system.groups.begin(), system.groups.end(), info.st_gid) != system.groups.end();
  if (inGroup && (mode & S_IRGRP) && (mode & S_IWGRP)) return;
  // The number stands in for the name when the group file has no entry, since FindGroup then
  // leaves its outputs untouched.
  std::string group = std::to_string(info.st_gid);
  std::vector<std::string> members;
  FindGroup(system.groupFile, info.st_gid, group, members);
  char owner[96];
  std::snprintf(owner, sizeof owner, "owner uid %u, group %s, mode %03o", static_cast<unsigned>(info.st_uid),
                group.c_str(), static_cast<unsigned>(mode & 0777));
  // Three remedies, tried in this order. With mode 0600 joining the group would not help, so the
  // mode has to change first. With 0660 the group is enough: either the group file already lists
  // the user and only a new login is needed, or the user has to be added.
  if (!(mode & S_IRGRP) || !(mode & S_IWGRP)) {
    findings.push_back({port.path + " cannot be opened by " + system.userName + " (" + owner + ")",
                        "sudo chmod g+rw " + port.path + "   (for good: a udev rule with MODE=\"0660\")" +
                            (inGroup ? std::string() : "\n  and: sudo usermod -aG " + group + " " + system.userName +
                                                           "   then log out and in again")});
  } else if (std::find(members.begin(), members.end(), system.userName) != members.end()) {
    findings.push_back({system.userName + " was added to the group " + group + " but this login does not have it yet (" +
                            owner + ")",
                        "log out and in again (or, for this shell only: newgrp " + group + ")"});
  } else {
    findings.push_back({system.userName + " is not in the group " + group + " that may open " + port.path + " (" +
                            owner + ")",
                        "sudo usermod -aG " + group + " " + system.userName + "   then log out and in again"});
  }
}

// The search goes by device number rather than by path, so the name the port was given under does
// not matter.
void CheckHolders(const PortInfo& port, const struct stat& info, const DoctorSystem& system,
                  std::vector<Finding>& findings) {
  const auto holders = FindPortHolders(system.procRoot, info.st_rdev, system.self);
  if (holders.empty()) return;
  std::string kill;
  // Each pid brings its own leading space, so two holders give "kill 812 940".
  for (const PortHolder& holder : holders) kill += " " + std::to_string(holder.pid);
  findings.push_back({port.path + " is " + DescribeHolders(holders),
                      "close that program (or: kill" + kill + ")"});
}

// Looks through the entries of procRoot for a process by its comm text. Entries without a comm
// file, or processes that end meanwhile, read as empty and do not match. A folder that cannot be
// listed ends the loop through the error code instead of an exception, and counts as not running.
bool ModemManagerRunning(const DoctorSystem& system) {
  std::error_code error;
  for (fs::directory_iterator it(system.procRoot, error), end; !error && it != end; it.increment(error)) {
    std::string comm = ReadAllText(it->path() / "comm");
    // The kernel ends comm with a line break, which would defeat the comparison below.
    comm.erase(std::remove(comm.begin(), comm.end(), '\n'), comm.end());
    if (comm == "ModemManager") return true;
  }
  return false;
}

void CheckModemManager(const PortInfo& port, const struct stat& info, const DoctorSystem& system,
                       std::vector<Finding>& findings) {
  // Without a vendor id there is nothing to write into the suggested udev rule, so such a port is
  // passed over before the process list is walked.
  if (port.vid.empty() || !ModemManagerRunning(system)) return;
  // udev keeps its record of a character device under its numbers: major 188, minor 0 is "c188:0".
  // A missing record reads as empty, so the port counts as not exempted.
  const std::string record = system.udevData + "/c" + std::to_string(major(info.st_rdev)) + ":" +
                             std::to_string(minor(info.st_rdev));
  if (ReadAllText(record).find("E:ID_MM_DEVICE_IGNORE=1") != std::string::npos) return;
  findings.push_back(
      {"ModemManager runs and may probe " + port.path + " (" + port.vid + ":" + port.pid +
           ") with modem commands while it is flashed",
       "write /etc/udev/rules.d/99-velmora.rules with the line\n"
       "    ATTRS{idVendor}==\"" + port.vid + "\", ATTRS{idProduct}==\"" + port.pid +
           "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
       "  then: sudo udevadm control --reload && sudo udevadm trigger   (and plug the board in again)"});
}

// brltty's udev rules name the USB serial chips it claims as
// ENV{PRODUCT}=="1a86/7523/*": the VID and PID in hex without leading zeros.
void CheckBrltty(const PortInfo& port, const DoctorSystem& system, std::vector<Finding>& findings) {
  if (port.vid.empty()) return;
  const auto trim = [](const std::string& hex) {
    // "0403" becomes "403"; a string of zeros alone becomes "0", not an empty one.
    const auto first = hex.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : hex.substr(first);
  };
  // The slash at the end closes the product id, so that 6001 cannot match a longer id beginning
  // with the same digits. What follows it in the rule is left open.
  const std::string product = "ENV{PRODUCT}==\"" + trim(port.vid) + "/" + trim(port.pid) + "/";
  std::error_code error;
  for (const std::string& folder : system.udevRules) {
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // The name is tested first, so only rule files that mention brltty are read.
      if (name.find("brltty") == std::string::npos) continue;
      if (ReadAllText(it->path()).find(product) == std::string::npos) continue;
      findings.push_back({"brltty (a braille display service) claims this USB serial chip (" + port.vid + ":" +
                              port.pid + ") and takes the port away when it is plugged in",
                          "sudo apt remove brltty   (or, to keep it: sudo ln -s /dev/null /etc/udev/rules.d/" + name +
                              ")"});
      // One finding is enough, even if several folders hold a matching rule.
      return;
    }
  }
}

// Reads the timer from the port's entry in sysfs. An adapter whose driver offers no such file
// fails the extraction and gives no finding, as does a value of 1 or less; 16 gives one.
void CheckLatency(const PortInfo& port, const DoctorSystem& system, std::vector<Finding>& findings) {
  const fs::path timer = fs::path(system.sysRoot) / "bus/usb-serial/devices" / fs::path(port.path).filename() /
                         "latency_timer";
  std::ifstream in(timer);
  int milliseconds = 0;
  if (!(in >> milliseconds) || milliseconds <= 1) return;
  findings.push_back(
      {port.path + " holds each answer up to " + std::to_string(milliseconds) +
           " ms (the adapter's latency_timer): at 115200 that costs this lock-step protocol up to 70% (1 ms: about 4%)",
       "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + fs::path(port.path).filename().string() +
           "/latency_timer\n  for good, a udev rule: ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
           "ATTR{latency_timer}=\"1\""});
}

// Whether a character device is a terminal, as the kernel's list of tty
// drivers says (procRoot/tty/drivers: name, node, major, minors, type). The
// list is read instead of opening the device, because opening some devices
// does something (a watchdog starts counting). When the list cannot be read
// the device counts as a terminal: the doctor claims only what it knows.
bool IsTerminalDevice(dev_t device, const DoctorSystem& system) {
  // Pseudo terminals are accepted before the list is consulted.
  if (IsPseudoTerminal(device)) return true;
  std::ifstream in(fs::path(system.procRoot) / "tty/drivers");
  // Tells a list that was read and does not name the device (false) from one that gave no usable
  // line (true).
  bool listed = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, node, minors;
    unsigned driverMajor = 0;
    if (!(fields >> name >> node >> driverMajor >> minors)) continue;
    listed = true;
    unsigned first = 0, last = 0;  // "64-111", or "0" for one device
    // "64-111" parses as two numbers and "0" as one, which then serves as both ends of the range.
    // With major 4 and minors 64-111, device 4:65 is a terminal by that line and 4:63 is not.
    const int parsed = std::sscanf(minors.c_str(), "%u-%u", &first, &last);
    if (parsed < 1) continue;
    if (parsed == 1) last = first;
    if (driverMajor == major(device) && minor(device) >= first && minor(device) <= last) return true;
  }
  return !listed;
}

// The one problem of a path that flash refuses as a serial device, found by
// stat alone: a FIFO opened for reading would wait for a writer.
bool CheckDeviceKind(const PortInfo& port, const struct stat& info, const DoctorSystem& system,
                     std::vector<Finding>& findings) {
  const std::string fix = "name the board's serial port instead; velmora-cli ports lists the ports present";
  std::string what;
  // Returning true means a finding was added and CheckPort must stop; false means a terminal that
  // deserves the remaining checks.
  switch (info.st_mode & S_IFMT) {
    case S_IFREG: what = "a regular file,"; break;
    case S_IFDIR: what = "a folder,"; break;
    case S_IFIFO: what = "a FIFO (named pipe),"; break;
    case S_IFSOCK: what = "a socket,"; break;
    case S_IFBLK: what = "a block device (a disk),"; break;
    case S_IFCHR:
      // Has to come before the test below, which the program's own terminal would pass as well.
      if (IsOwnTerminal(info.st_rdev)) {
        findings.push_back({port.path + " is the terminal this program runs on (/dev/tty always is), not a board's "
                                        "serial port",
                            fix});
        return true;
      }
      if (IsTerminalDevice(info.st_rdev, system)) return false;
      what = "a character device (" + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)) +
             ") but not a terminal, so";
      break;
    default: what = "neither a file nor a device, so"; break;
  }
  findings.push_back({port.path + " is " + what + " not a serial device", fix});
  return true;
}

}  // namespace

// An empty result means that none of the checks had anything to report. The findings keep the
// order of the calls below.
std::vector<Finding> CheckPort(const PortInfo& port, const DoctorSystem& system) {
  std::vector<Finding> findings;
  struct stat info {};
  if (::stat(DevicePath(port, system).c_str(), &info) != 0) {
    findings.push_back({port.path + " does not exist", "is the board plugged in? velmora-cli ports lists the ports present"});
    return findings;
  }
  // The later checks presuppose a serial device, so their advice on groups or latency would
  // mislead for a folder or a disk.
  if (CheckDeviceKind(port, info, system, findings)) return findings;
  CheckAccess(port, info, system, findings);
  CheckHolders(port, info, system, findings);
  CheckModemManager(port, info, system, findings);
  CheckBrltty(port, system, findings);
  CheckLatency(port, system, findings);
  return findings;
}

// Nothing is examined here beyond the single ports, so the list is always empty.
std::vector<Finding> CheckMachine(const DoctorSystem&) { return {}; }

// Builds one finding whose remedy starts with general advice and ends with what the kernel log
// shows.
Finding ExplainNoPorts(const DoctorSystem& system) {
  Finding finding{"no serial port is present", {}};
  std::string recent;
  // kernelLog may be unset; that is treated like a log that came back empty.
  const std::string log = system.kernelLog ? system.kernelLog() : std::string();
  std::stringstream lines(log);
  std::vector<std::string> serialLines;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ttyUSB") != std::string::npos || line.find("ttyACM") != std::string::npos ||
        line.find("usb-serial") != std::string::npos || line.find("cdc_acm") != std::string::npos ||
        line.find("brltty") != std::string::npos) {
      serialLines.push_back(line);
    }
  }
  // Keeps the newest five lines, as the log runs from old to new: of eight, the first three go.
  if (serialLines.size() > 5) serialLines.erase(serialLines.begin(), serialLines.end() - 5);
  for (const std::string& line : serialLines) recent += "\n    " + line;
  finding.fix =
      "plug the board in with a data cable (a charge-only cable has no data lines), then run velmora-cli ports "
      "again;\n  check that its driver is loaded (ftdi_sio, cp210x, ch341, cdc_acm: lsmod | grep -e usbserial "
      "-e cdc_acm)";
  // An empty log says nothing about the board, so only a log with text in it may lead to the
  // statement that the board was not seen.
  if (!log.empty()) {
    finding.fix += serialLines.empty() ? "\n  the kernel log names no USB serial device: the board was not seen at all"
                                       : "\n  the kernel's last words on serial devices:" + recent;
  } else {
    finding.fix += "\n  the kernel log is not readable here: sudo dmesg | grep -i -e tty -e usb";
  }
  return finding;
}

DoctorSystem ThisSystem() {
  DoctorSystem system;
  system.uid = ::getuid();
  system.self = ::getpid();
  // A uid without a passwd entry leaves userName as DoctorSystem initialises it.
  if (const passwd* user = ::getpwuid(system.uid)) system.userName = user->pw_name;
  // With size 0 getgroups only returns the count. The second call fills the list, which is then
  // cut to the number really delivered; a failure (-1) becomes 0 through max.
  const int count = ::getgroups(0, nullptr);
  system.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0) system.groups.resize(static_cast<std::size_t>(std::max(::getgroups(count, system.groups.data()), 0)));
  // POSIX leaves open whether getgroups includes the effective group, so it is added here. A
  // duplicate does no harm, because CheckAccess only searches the list.
  system.groups.push_back(::getegid());
  // Runs dmesg when called, not while the system is being described, so CheckPort never starts it.
  // Its error output is dropped: a refusal or a failed popen gives an empty text, which
  // ExplainNoPorts reports as a log that is not readable.
  system.kernelLog = [] {
    std::string text;
    if (std::FILE* pipe = ::popen("dmesg 2>/dev/null", "r")) {
      char chunk[4096];
      std::size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
      ::pclose(pipe);
    }
    return text;
  };
  return system;
}

}  // namespace velmora
