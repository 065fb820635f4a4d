#pragma once
// What Windows tells about its serial ports, as plain records: the devices
// SetupAPI reports (the ports class and the USB devices, with their
// registry values) and the registry's SERIALCOMM map. TakeDeviceSnapshot
// reads them from the system; everything else here works on the records
// alone, so that the tests hand in the devices of a machine they describe.

#include <string>
#include <vector>

#include "download/port_info.h"

namespace velmora {

struct SerialDevice {
  std::string instanceId;        // USB\VID_0403&PID_6001\A50285BI, FTDIBUS\VID_0403+PID_6001+A50285BIA\0000
  std::string parentId;          // the device above it (the USB device of an FTDI port or of a CDC interface)
  std::string className;         // "Ports", "USB", "" for a device without a driver
  std::string friendlyName;      // "USB Serial Port (COM7)"
  std::string deviceDescription;  // "USB Serial Port"
  std::string manufacturer;      // "FTDI"
  std::vector<std::string> hardwareIds;  // USB\VID_0403&PID_6001&REV_0600, ...
  std::string service;           // the driver's service: FTDIBUS, usbser, CH341SER_A64, BTHMODEM, Serial
  std::string portName;          // COM7, from the device's registry key; empty when it has none
  unsigned problemCode = 0;      // the device manager's problem code, 0 when the device works
  int latencyTimer = -1;         // an FTDI port's LatencyTimer value in ms, -1 when it has none
  std::string arrival;           // when the device last arrived (changes with every plug), empty if unknown
};

struct DeviceSnapshot {
  std::vector<SerialDevice> devices;
  std::vector<std::string> serialComm;  // the COM names of HARDWARE\DEVICEMAP\SERIALCOMM
};

// The devices and the map as the system has them now (the calls within a
// tenth of a second share one look).
DeviceSnapshot TakeDeviceSnapshot();

// The USB identity of a device: VID and PID in lower-case hex and the
// serial number, from its own instance ID or its parent's (an FTDI port and
// a CDC interface sit below the USB device that carries them). A Bluetooth
// or motherboard port has none.
struct UsbIdentity {
  std::string vid, pid, serial;
  bool interface = false;  // an interface of a composite device (MI_nn)
};
UsbIdentity UsbIdentityOf(const SerialDevice& device);

// "COM7" for "com7" and "\\.\COM7"; empty when name is no COM name.
std::string ComName(const std::string& name);

// The COM ports present: every present device's port and every SERIALCOMM
// name, each once, in numeric order (COM2 before COM10).
std::vector<std::string> ComPortsOf(const DeviceSnapshot& snapshot);

// The device whose port is name, or null when no device claims it (a
// SERIALCOMM entry without a device node).
const SerialDevice* DeviceOfPort(const std::string& name, const DeviceSnapshot& snapshot);

// What is known of the port at path: for a COM port its device's
// description ("USB Serial Port (FTDI)"), manufacturer, VID:PID, serial
// number and driver; any other name as it stands.
PortInfo DescribeComPort(const std::string& path, const DeviceSnapshot& snapshot);

}  // namespace velmora
