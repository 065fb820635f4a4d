// The port table on Windows: the COM ports present, from the registry's
// SERIALCOMM map, in numeric order (COM2 before COM10), after the names given
// with --port.

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "download/port_info.h"
#include "platform/platform.h"

namespace velmora {

namespace {

long PortNumber(const std::string& name) {
  return name.rfind("COM", 0) == 0 ? std::strtol(name.c_str() + 3, nullptr, 10) : 0;
}

std::vector<std::string> PortsPresent() {
  std::vector<std::string> names;
  HKEY key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    char valueName[256], data[256];
    DWORD nameLength = sizeof valueName, dataLength = sizeof data - 1, type = 0;
    const LONG result = ::RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLength] = '\0';
    names.emplace_back(data);
  }
  ::RegCloseKey(key);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return PortNumber(a) != PortNumber(b) ? PortNumber(a) < PortNumber(b) : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

// Each port once, however it is spelt ("com3", "\\.\COM3" and "COM3" are one).
std::vector<std::string> BuildPortTable(const std::vector<std::string>& extraPaths) {
  std::vector<std::string> names = PortsPresent();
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

// Windows names its ports COMn and says nothing more here yet.
std::vector<PortInfo> DescribePortPaths(const std::vector<std::string>& paths) {
  std::vector<PortInfo> ports;
  for (const std::string& path : paths) {
    PortInfo info;
    info.path = info.name = path;
    ports.push_back(info);
  }
  return ports;
}

}  // namespace velmora
