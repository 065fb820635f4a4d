// Which device a port name reaches on Windows: COM names are one namespace,
// without case, and \\.\COM7 is COM7.

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32/device_names.h"
#include "platform/win32/serial_devices.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::string DeviceIdentity(const std::string& name) {
  std::string identity = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  std::transform(identity.begin(), identity.end(), identity.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return identity;
}

// The device that holds the port's number, and when it arrived: a board
// with another serial number, or one plugged in again, is a new instance.
// Where the system tells neither (a port without a device node), a port
// that stays present is taken for the same board (station mode then waits
// for it to go).
std::string DeviceInstance(const std::string& name) {
  const DeviceSnapshot snapshot = TakeDeviceSnapshot();
  const SerialDevice* device = DeviceOfPort(name, snapshot);
  if (!device) return DeviceIdentity(name);
  return device->instanceId + (device->arrival.empty() ? "" : "@" + device->arrival);
}

// Through the wide API, so that a name outside the ANSI code page is found,
// without the weight std::filesystem adds to a static program. A device name
// counts while its device is defined: the file system gives COM1 to COM9
// attributes whether or not such a port is there.
bool PathExists(const std::string& path) {
  if (IsDeviceName(path)) return DeviceDefined(path);
  return ::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace velmora
