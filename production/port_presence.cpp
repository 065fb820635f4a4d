#include "production/port_presence.h"

#include <algorithm>
#include <filesystem>

#include "download/port_factory.h"
#include "download/port_info.h"
#include "platform/platform.h"

namespace velmora::production {

bool SystemPortPresence::Present(const std::string& port) {
  std::error_code error;
  if (IsNetworkPortName(port) || std::filesystem::exists(std::filesystem::u8path(port), error)) return true;
  const auto table = BuildPortTable();
  return std::find(table.begin(), table.end(), port) != table.end();
}

std::string SystemPortPresence::Instance(const std::string& port) { return DeviceInstance(port); }

std::vector<std::string> SystemPortPresence::UsbPorts() {
  std::vector<std::string> paths;
  for (const PortInfo& info : DescribePorts()) {
    if (!info.vid.empty()) paths.push_back(info.path);
  }
  return paths;
}

}  // namespace velmora::production
