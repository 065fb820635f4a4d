#include "production/port_presence.h"

#include <algorithm>

#include "download/port_factory.h"
#include "download/port_info.h"
#include "platform/platform.h"
#include "production/production_record.h"

namespace velmora::production {

// A path that exists, then a port the table lists under any of its names
// ("com3" is COM3), and last a port no list has that opens all the same (a
// virtual COM port that registers nowhere): a listed port is never opened
// just to be looked at.
bool SystemPortPresence::Present(const std::string& port) {
  if (IsNetworkPortName(port) || PathExists(port)) return true;
  const std::string identity = DeviceIdentity(port);
  const auto table = BuildPortTable();
  if (std::any_of(table.begin(), table.end(), [&](const std::string& listed) {
        return listed == port || DeviceIdentity(listed) == identity;
      })) {
    return true;
  }
  return UnlistedPortOpens(port);
}

std::string SystemPortPresence::Instance(const std::string& port) { return DeviceInstance(port); }

std::string SystemPortPresence::UsbSerial(const std::string& port) {
  return IsNetworkPortName(port) ? std::string() : UsbSerialOf(port);
}

std::vector<std::string> SystemPortPresence::UsbPorts() {
  std::vector<std::string> paths;
  for (const PortInfo& info : DescribePorts()) {
    if (!info.vid.empty()) paths.push_back(info.path);
  }
  return paths;
}

}  // namespace velmora::production
