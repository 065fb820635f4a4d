// The port table on Windows: the COM ports present, from SetupAPI's devices
// merged with the registry's SERIALCOMM map (a port that only one of them
// knows is listed too), in numeric order (COM2 before COM10), after the
// names given with --port.

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/serial_devices.h"

namespace velmora {

// Each port once, however it is spelt ("com3", "\\.\COM3" and "COM3" are one).
std::vector<std::string> BuildPortTable(const std::vector<std::string>& extraPaths) {
  std::vector<std::string> names = ComPortsOf(TakeDeviceSnapshot());
  if (names.size() > kMaxListedPorts) names.resize(kMaxListedPorts);
  std::vector<std::string> table, identities;
  const auto add = [&](const std::string& name) {
    const std::string identity = DeviceIdentity(name);
    if (std::find(identities.begin(), identities.end(), identity) != identities.end()) return;
    identities.push_back(identity);
    table.push_back(name);
  };
  for (const std::string& path : extraPaths) add(path);
  for (const std::string& name : names) add(name);
  return table;
}

}  // namespace velmora
