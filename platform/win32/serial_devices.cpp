// The port records read back: which COM ports there are, and what is
// behind each, from the device records alone (no system call here).

#include "platform/win32/serial_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmora {

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return Upper(text.substr(0, prefix.size())) == prefix;
}

long PortNumber(const std::string& name) { return std::strtol(name.c_str() + 3, nullptr, 10); }

// The four hex digits after key ("VID_") in id, lower case; empty when absent.
std::string HexAfter(const std::string& id, const std::string& key) {
  const std::string upper = Upper(id);
  const auto at = upper.find(key);
  if (at == std::string::npos || at + key.size() + 4 > id.size()) return {};
  const std::string digits = id.substr(at + key.size(), 4);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  return hex ? Lower(digits) : std::string();
}

// Only USB devices and the ports of FTDI's bus driver carry a USB VID:PID;
// Bluetooth names its own vendor IDs differently ("VID&0001005d").
bool IsUsbId(const std::string& id) { return StartsWith(id, "USB\\") || StartsWith(id, "FTDIBUS\\"); }

// The last part of a USB device's instance ID is its serial number when the
// device has one; Windows makes up one with '&' in it when it has none.
std::string SerialOfUsbDevice(const std::string& id) {
  if (!StartsWith(id, "USB\\") || Upper(id).find("&MI_") != std::string::npos) return {};
  const auto slash = id.rfind('\\');
  const std::string last = id.substr(slash + 1);
  return slash == 3 || last.find('&') != std::string::npos ? std::string() : last;
}

// FTDIBUS\VID_0403+PID_6001+A50285BIA\0000: the chip's serial number with
// the letter of the chip's port (A, B, ...) after it.
std::string SerialOfFtdiPort(const std::string& id) {
  if (!StartsWith(id, "FTDIBUS\\")) return {};
  const auto plus = id.rfind('+');
  const auto slash = id.find('\\', 8);
  if (plus == std::string::npos || slash == std::string::npos || slash <= plus + 2) return {};
  return id.substr(plus + 1, slash - plus - 2);
}

// "USB Serial Port (COM7)" less its port: "USB Serial Port".
std::string WithoutPortName(const std::string& name, const std::string& port) {
  const std::string suffix = " (" + port + ")";
  if (!port.empty() && name.size() > suffix.size() && Upper(name.substr(name.size() - suffix.size())) == Upper(suffix)) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

// Windows' generic drivers name themselves as the maker ("Microsoft",
// "(Standard port types)"): that says nothing about the board.
bool SaysWhoMadeIt(const std::string& manufacturer) {
  return !manufacturer.empty() && manufacturer[0] != '(' && Upper(manufacturer) != "MICROSOFT";
}

}  // namespace

std::string ComName(const std::string& name) {
  const std::string bare = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  if (bare.size() < 4 || !StartsWith(bare, "COM") ||
      !std::all_of(bare.begin() + 3, bare.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return {};
  }
  return "COM" + bare.substr(3);
}

UsbIdentity UsbIdentityOf(const SerialDevice& device) {
  UsbIdentity identity;
  std::vector<std::string> ids = {device.instanceId};
  ids.insert(ids.end(), device.hardwareIds.begin(), device.hardwareIds.end());
  ids.push_back(device.parentId);
  for (const std::string& id : ids) {
    if (!IsUsbId(id) || HexAfter(id, "VID_").empty() || HexAfter(id, "PID_").empty()) continue;
    identity.vid = HexAfter(id, "VID_");
    identity.pid = HexAfter(id, "PID_");
    break;
  }
  if (identity.vid.empty()) return identity;
  identity.interface = Upper(device.instanceId).find("&MI_") != std::string::npos;
  identity.serial = SerialOfUsbDevice(device.instanceId);
  if (identity.serial.empty()) identity.serial = SerialOfUsbDevice(device.parentId);
  if (identity.serial.empty()) identity.serial = SerialOfFtdiPort(device.instanceId);
  return identity;
}

std::vector<std::string> ComPortsOf(const DeviceSnapshot& snapshot) {
  std::vector<std::string> names;
  const auto add = [&](const std::string& name) {
    const std::string com = ComName(name);
    if (!com.empty() && std::find(names.begin(), names.end(), com) == names.end()) names.push_back(com);
  };
  for (const SerialDevice& device : snapshot.devices) {
    if (device.problemCode == 0) add(device.portName);
  }
  for (const std::string& name : snapshot.serialComm) add(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return PortNumber(a) != PortNumber(b) ? PortNumber(a) < PortNumber(b) : a < b;
  });
  return names;
}

const SerialDevice* DeviceOfPort(const std::string& name, const DeviceSnapshot& snapshot) {
  const std::string com = ComName(name);
  const SerialDevice* found = nullptr;
  for (const SerialDevice& device : snapshot.devices) {
    if (com.empty() || ComName(device.portName) != com) continue;
    // Where two claim the number, the one that works is the one a program opens.
    if (!found || (found->problemCode != 0 && device.problemCode == 0)) found = &device;
  }
  return found;
}

PortInfo DescribeComPort(const std::string& path, const DeviceSnapshot& snapshot) {
  PortInfo info;
  info.path = info.name = path;
  const SerialDevice* device = DeviceOfPort(path, snapshot);
  if (!device) return info;
  info.name = ComName(path);
  const std::string name = device->friendlyName.empty() ? device->deviceDescription : device->friendlyName;
  info.description = WithoutPortName(name, device->portName);
  info.manufacturer = device->manufacturer;
  if (SaysWhoMadeIt(info.manufacturer) && Upper(info.description).find(Upper(info.manufacturer)) == std::string::npos) {
    info.description += " (" + info.manufacturer + ")";
  }
  const UsbIdentity usb = UsbIdentityOf(*device);
  info.vid = usb.vid;
  info.pid = usb.pid;
  info.serial = usb.serial;
  info.driver = device->service;
  return info;
}

}  // namespace velmora
