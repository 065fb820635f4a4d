#pragma once
// The doctor's checks on Windows: why a COM port cannot be used, or why a
// board has none, and the fix for each, in Device Manager's words. Everything
// it knows comes through DoctorSystem (the device records and registry
// values, and what opening a port answers), so the tests describe a machine
// instead of needing one. Read-only: nothing is changed; a port is opened
// for a moment only to learn whether another program holds it.

#include <functional>
#include <string>
#include <vector>

#include "download/finding.h"
#include "download/port_info.h"
#include "platform/win32/serial_devices.h"

namespace velmora {

enum class OpenAnswer { kOpened, kAccessDenied, kNotFound, kOther };

struct DoctorSystem {
  DeviceSnapshot snapshot;
  // Opens the COM port and closes it again at once.
  std::function<OpenAnswer(const std::string& com)> tryOpen;
  int connectMilliseconds = 3000;  // how long a network port's server may take to accept a connection
};

// This machine, as SetupAPI and the registry show it now.
DoctorSystem ThisSystem();

// The problems of one COM port.
std::vector<Finding> CheckPort(const PortInfo& port, const DoctorSystem& system);
// Problems that belong to no COM port: a USB serial chip that has none
// (its driver is missing or failed).
std::vector<Finding> CheckMachine(const DoctorSystem& system);
// Why no serial port shows up at all.
Finding ExplainNoPorts(const DoctorSystem& system);

// The driver a USB serial chip needs on Windows, by VID:PID (lower-case hex);
// empty for a chip this list does not know.
std::string DriverForChip(const std::string& vid, const std::string& pid);

}  // namespace velmora
