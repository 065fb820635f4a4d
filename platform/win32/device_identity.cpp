// Which device a port name reaches on Windows: COM names are one namespace,
// without case, and \\.\COM7 is COM7.

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::string DeviceIdentity(const std::string& name) {
  std::string identity = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  std::transform(identity.begin(), identity.end(), identity.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return identity;
}

// Windows tells no device instance by its name: a port that stays present
// is taken for the same board (station mode then waits for it to go).
std::string DeviceInstance(const std::string& name) { return DeviceIdentity(name); }

// Through the wide API, so that a name outside the ANSI code page is found,
// without the weight std::filesystem adds to a static program.
bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace velmora
