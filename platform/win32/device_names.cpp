#include "platform/win32/device_names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/win32/utf16.h"

namespace velmora {

bool HasDevicePrefix(const std::string& name) { return name.rfind("\\\\.\\", 0) == 0; }

bool IsComName(const std::string& name) {
  if (name.size() < 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M') {
    return false;
  }
  return std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool IsDeviceName(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("\\\\.\\", 0) == 0) return true;
  if (lower.rfind("\\\\?\\", 0) == 0) {
    const std::string rest = lower.substr(4);
    const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                       rest[2] == '\\';
    return !drive && rest.rfind("unc\\", 0) != 0;
  }
  std::string name = lower.substr(lower.find_last_of("\\:") == std::string::npos ? 0 : lower.find_last_of("\\:") + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "con" || name == "prn" || name == "aux" || name == "nul" || name == "conin$" || name == "conout$") {
    return true;
  }
  return name.size() == 4 && (name.rfind("com", 0) == 0 || name.rfind("lpt", 0) == 0) &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

// The DOS device table, which a port's driver fills as the port arrives and
// empties as it leaves. (Wine keeps its ports mapped to a device out of it:
// those are found by the port table or by opening them.)
bool DeviceDefined(const std::string& name) {
  if (!IsDeviceName(name)) return false;
  const std::string device = HasDevicePrefix(name) ? name.substr(4) : name;
  if (device.empty() || device.find_first_of("\\/") != std::string::npos) return false;
  wchar_t target[512];
  if (::QueryDosDeviceW(WideFromUtf8(device).c_str(), target, sizeof target / sizeof target[0]) != 0) return true;
  return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;  // defined, with a long target
}

}  // namespace velmora
