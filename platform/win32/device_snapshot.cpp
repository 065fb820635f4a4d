// The device records from the system: SetupAPI's present devices of the
// ports class and on the USB bus (a chip whose driver is missing is a USB
// device without a class), with each port's registry values, and the
// registry's SERIALCOMM map. Read-only.

#include <windows.h>
// windows.h first: these need its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/win32/serial_devices.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// When a device last arrived (a FILETIME): another value after every plug.
// Not in every SDK's headers, so written out here.
const DEVPROPKEY kLastArrivalDate = {{0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}},
                                     102};

// The ports class (COM and LPT), GUID_DEVCLASS_PORTS.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A registry property as strings: one for REG_SZ, each for REG_MULTI_SZ.
std::vector<std::string> Property(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
  wchar_t buffer[2048] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - 2 * sizeof(wchar_t), nullptr)) {
    return {};
  }
  std::vector<std::string> values;
  for (const wchar_t* at = buffer; *at; at += wcslen(at) + 1) {
    values.push_back(Utf8FromWide(at));
    if (type != REG_MULTI_SZ) break;
  }
  return values;
}

std::string FirstProperty(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
  const std::vector<std::string> values = Property(set, data, property);
  return values.empty() ? std::string() : values[0];
}

std::string DeviceId(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  return ::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? Utf8FromWide(id) : std::string();
}

// PortName and LatencyTimer from the device's own registry key.
void ReadPortValues(HDEVINFO set, SP_DEVINFO_DATA& data, SerialDevice& device) {
  const HKEY key = ::SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return;
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t), type = 0;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    device.portName = Utf8FromWide(name);
  }
  DWORD latency = 0;
  size = sizeof latency;
  if (::RegQueryValueExW(key, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD) {
    device.latencyTimer = static_cast<int>(latency);
  }
  ::RegCloseKey(key);
}

std::string Arrival(HDEVINFO set, SP_DEVINFO_DATA& data) {
  FILETIME time{};
  DEVPROPTYPE type = 0;
  if (!::SetupDiGetDevicePropertyW(set, &data, &kLastArrivalDate, &type, reinterpret_cast<BYTE*>(&time), sizeof time,
                                   nullptr, 0) ||
      type != DEVPROP_TYPE_FILETIME) {
    return {};
  }
  return std::to_string((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

SerialDevice ReadDevice(HDEVINFO set, SP_DEVINFO_DATA& data) {
  SerialDevice device;
  device.instanceId = DeviceId(data.DevInst);
  device.className = FirstProperty(set, data, SPDRP_CLASS);
  device.friendlyName = FirstProperty(set, data, SPDRP_FRIENDLYNAME);
  device.deviceDescription = FirstProperty(set, data, SPDRP_DEVICEDESC);
  device.manufacturer = FirstProperty(set, data, SPDRP_MFG);
  device.hardwareIds = Property(set, data, SPDRP_HARDWAREID);
  device.service = FirstProperty(set, data, SPDRP_SERVICE);
  DEVINST parent = 0;
  if (::CM_Get_Parent(&parent, data.DevInst, 0) == CR_SUCCESS) device.parentId = DeviceId(parent);
  ULONG status = 0, problem = 0;
  if (::CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM)) {
    device.problemCode = problem;
  }
  if (device.className == "Ports") ReadPortValues(set, data, device);
  device.arrival = Arrival(set, data);
  return device;
}

// Adds the present devices of one set that are not listed yet.
void AddDevices(HDEVINFO set, std::vector<SerialDevice>& devices) {
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    const std::string id = DeviceId(data.DevInst);
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&](const SerialDevice& device) { return device.instanceId == id; });
    if (!listed) devices.push_back(ReadDevice(set, data));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// The ports class, and the devices on the USB bus and FTDI's bus (a chip
// whose driver is missing has no class yet): a few sets instead of every
// device of the machine, since the station looks several times a second.
std::vector<SerialDevice> PresentDevices() {
  std::vector<SerialDevice> devices;
  AddDevices(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT), devices);
  for (const wchar_t* enumerator : {L"USB", L"FTDIBUS"}) {
    AddDevices(::SetupDiGetClassDevsW(nullptr, enumerator, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT), devices);
  }
  return devices;
}

std::vector<std::string> SerialCommNames() {
  std::vector<std::string> names;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256], data[256];
    DWORD nameLength = 256, dataLength = sizeof data - sizeof(wchar_t), type = 0;
    const LONG result = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLength / sizeof(wchar_t)] = L'\0';
    names.push_back(Utf8FromWide(data));
  }
  ::RegCloseKey(key);
  return names;
}

}  // namespace

// A station asks about each of its ports every tick (is it there, is it the
// same device): the ports of one tick share one look at the system instead
// of one each. The look is at most kFresh old, well inside a tick, so that a
// board swapped between two ticks is still seen.
DeviceSnapshot TakeDeviceSnapshot() {
  constexpr auto kFresh = std::chrono::milliseconds(100);
  static std::mutex mutex;
  static DeviceSnapshot last;
  static std::chrono::steady_clock::time_point taken;
  std::lock_guard<std::mutex> lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (taken == std::chrono::steady_clock::time_point() || now - taken > kFresh) {
    last = {PresentDevices(), SerialCommNames()};
    taken = now;
  }
  return last;
}

}  // namespace velmora
