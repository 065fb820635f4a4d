#pragma once
// The doctor's checks on Linux: why a serial port cannot be used, and the
// fix for each problem as a command or a file to write. Everything it reads
// comes through the roots below, so that the tests hand in fake trees.
// Read-only: nothing here changes the system or opens the device.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "download/finding.h"
#include "download/port_info.h"

namespace velmora {

struct DoctorSystem {
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";  // /dev/ttyUSB0 is looked up as devRoot + "/ttyUSB0"
  std::string procRoot = "/proc";
  std::string groupFile = "/etc/group";
  std::string udevData = "/run/udev/data";
  std::vector<std::string> udevRules = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  std::string userName;             // who runs this
  uid_t uid = 0;
  std::vector<gid_t> groups;        // the groups of this login (the process's)
  pid_t self = 0;
  std::function<std::string()> kernelLog;  // recent kernel messages (dmesg); empty when unreadable
  int connectMilliseconds = 3000;  // how long a network port's server may take to accept a connection
};

// This machine, as the running process sees it.
DoctorSystem ThisSystem();

// The problems of one local port. A path that is not a serial device (a
// file, a folder, a FIFO, a device that is no terminal, this program's own
// terminal) is one problem, found without opening it.
std::vector<Finding> CheckPort(const PortInfo& port, const DoctorSystem& system);
// Problems that belong to no port: none that Linux tells apart from the
// ports' own (a chip without its tty shows in the kernel log, which
// ExplainNoPorts reads).
std::vector<Finding> CheckMachine(const DoctorSystem& system);
// Why no serial port shows up at all.
Finding ExplainNoPorts(const DoctorSystem& system);

}  // namespace velmora
