// What is behind each port on Windows: its device's name, maker, USB
// identity and driver, from one look at the devices for the whole list.

#include "platform/platform.h"
#include "platform/win32/serial_devices.h"

namespace velmora {

std::vector<PortInfo> DescribePortPaths(const std::vector<std::string>& paths) {
  const DeviceSnapshot snapshot = TakeDeviceSnapshot();
  std::vector<PortInfo> ports;
  for (const std::string& path : paths) ports.push_back(DescribeComPort(path, snapshot));
  return ports;
}

}  // namespace velmora
