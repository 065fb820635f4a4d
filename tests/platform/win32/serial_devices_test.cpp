// The Windows port table from device records: the kinds of serial device a
// Windows machine shows (an FTDI adapter with its serial number, a CH340
// without one, a CDC ACM interface of a composite device, a Bluetooth port,
// a motherboard UART, a port with no device node), as SetupAPI and the
// SERIALCOMM map describe them.

#include "platform/win32/serial_devices.h"

#include <gtest/gtest.h>

#include "download/port_info.h"
#include "platform/platform.h"

namespace velmora {
namespace {

DeviceSnapshot Machine() {
  DeviceSnapshot machine;
  SerialDevice ftdi;
  ftdi.instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
  ftdi.parentId = "USB\\VID_0403&PID_6001\\A50285BI";
  ftdi.className = "Ports";
  ftdi.friendlyName = "USB Serial Port (COM7)";
  ftdi.deviceDescription = "USB Serial Port";
  ftdi.manufacturer = "FTDI";
  ftdi.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
  ftdi.service = "FTSER2K";
  ftdi.portName = "COM7";
  ftdi.latencyTimer = 16;
  SerialDevice ch340;
  ch340.instanceId = "USB\\VID_1A86&PID_7523\\5&2A7E0B4F&0&2";
  ch340.parentId = "USB\\ROOT_HUB30\\4&1B2C3D4E&0&0";
  ch340.className = "Ports";
  ch340.friendlyName = "USB-SERIAL CH340 (COM5)";
  ch340.manufacturer = "wch.cn";
  ch340.hardwareIds = {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"};
  ch340.service = "CH341SER_A64";
  ch340.portName = "COM5";
  SerialDevice acm;
  acm.instanceId = "USB\\VID_2E8A&PID_000A&MI_00\\6&2B1C3D7&0&0000";
  acm.parentId = "USB\\VID_2E8A&PID_000A\\E6605838833B2F30";
  acm.className = "Ports";
  acm.friendlyName = "USB Serial Device (COM10)";
  acm.manufacturer = "Microsoft";
  acm.hardwareIds = {"USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "USB\\VID_2E8A&PID_000A&MI_00"};
  acm.service = "usbser";
  acm.portName = "COM10";
  SerialDevice bluetooth;
  bluetooth.instanceId = "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&223B\\7&1A2B3C4D&0&001122334455_C00000000";
  bluetooth.parentId = "BTH\\MS_BTHBRB\\6&5F3E2D1C&0&1";
  bluetooth.className = "Ports";
  bluetooth.friendlyName = "Standard Serial over Bluetooth link (COM4)";
  bluetooth.manufacturer = "Microsoft";
  bluetooth.hardwareIds = {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&223b"};
  bluetooth.service = "BTHMODEM";
  bluetooth.portName = "COM4";
  SerialDevice uart;
  uart.instanceId = "ACPI\\PNP0501\\0";
  uart.className = "Ports";
  uart.friendlyName = "Communications Port (COM1)";
  uart.manufacturer = "(Standard port types)";
  uart.service = "Serial";
  uart.portName = "COM1";
  machine.devices = {ftdi, ch340, acm, bluetooth, uart};
  // SERIALCOMM names what the drivers opened, plus a port no device node
  // stands behind (a virtual pair's driver writes only the map).
  machine.serialComm = {"COM1", "COM7", "COM5", "COM10", "COM4", "COM9"};
  return machine;
}

TEST(Win32PortTable, EachKindOfDeviceIsDescribedAsOnLinux) {
  const DeviceSnapshot machine = Machine();
  struct Case {
    std::string port, label, manufacturer, vid, pid, serial, driver;
  };
  const Case cases[] = {
      {"COM7", "COM7 \u2014 USB Serial Port (FTDI) (A50285BI)", "FTDI", "0403", "6001", "A50285BI", "FTSER2K"},
      {"COM5", "COM5 \u2014 USB-SERIAL CH340 (wch.cn)", "wch.cn", "1a86", "7523", "", "CH341SER_A64"},
      {"COM10", "COM10 \u2014 USB Serial Device (E6605838833B2F30)", "Microsoft", "2e8a", "000a", "E6605838833B2F30",
       "usbser"},
      {"COM4", "COM4 \u2014 Standard Serial over Bluetooth link", "Microsoft", "", "", "", "BTHMODEM"},
      {"COM1", "COM1 \u2014 Communications Port", "(Standard port types)", "", "", "", "Serial"},
      {"COM9", "COM9", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const PortInfo info = DescribeComPort(c.port, machine);
    EXPECT_EQ(info.path, c.port);
    EXPECT_EQ(info.name, c.port) << "the closed box shows the COM name";
    EXPECT_EQ(info.Label(), c.label);
    EXPECT_EQ(info.manufacturer, c.manufacturer);
    EXPECT_EQ(info.vid, c.vid);
    EXPECT_EQ(info.pid, c.pid);
    EXPECT_EQ(info.serial, c.serial);
    EXPECT_EQ(info.driver, c.driver);
  }
  EXPECT_EQ(DescribeComPort("\\\\.\\com7", machine).serial, "A50285BI") << "any spelling of the name";
}

TEST(Win32PortTable, DevicesAndTheMapMergeInNumericOrder) {
  DeviceSnapshot machine = Machine();
  EXPECT_EQ(ComPortsOf(machine), (std::vector<std::string>{"COM1", "COM4", "COM5", "COM7", "COM9", "COM10"}));
  // A device the map does not list yet is a port all the same; one whose
  // driver failed is not (its number opens nothing); LPT ports are no COM ports.
  machine.serialComm = {"COM1"};
  machine.devices[2].problemCode = 10;
  SerialDevice printer;
  printer.className = "Ports";
  printer.portName = "LPT1";
  machine.devices.push_back(printer);
  EXPECT_EQ(ComPortsOf(machine), (std::vector<std::string>{"COM1", "COM4", "COM5", "COM7"}));
  EXPECT_TRUE(ComPortsOf(DeviceSnapshot{}).empty());
}

TEST(Win32PortTable, PatternsAndAllFindTheUsbBoards) {
  const DeviceSnapshot machine = Machine();
  std::vector<PortInfo> ports;
  for (const std::string& name : ComPortsOf(machine)) ports.push_back(DescribeComPort(name, machine));
  EXPECT_EQ(ResolvePortPattern("usb:0403:6001", ports).path, "COM7");
  EXPECT_EQ(ResolvePortPattern("A50285BI", ports).path, "COM7");
  EXPECT_EQ(ResolvePortPattern("usb:2E8A:000A:E6605838833B2F30", ports).path, "COM10");
  EXPECT_EQ(ResolvePortPattern("usb:1a86:7523", ports).path, "COM5");
  EXPECT_NE(ResolvePortPattern("usb:0403:6001:OTHER", ports).error.find("A50285BI"), std::string::npos)
      << "a miss lists the candidates";
  std::vector<std::string> usb;  // what --all and the station take: USB boards, not Bluetooth or the UART
  for (const PortInfo& port : ports) {
    if (!port.vid.empty()) usb.push_back(port.path);
  }
  EXPECT_EQ(usb, (std::vector<std::string>{"COM5", "COM7", "COM10"}));
}

TEST(Win32PortTable, TwoDevicesOnOneNumberResolveToTheOneThatWorks) {
  DeviceSnapshot machine = Machine();
  SerialDevice broken = machine.devices[1];
  broken.instanceId = "USB\\VID_1A86&PID_7523\\5&2A7E0B4F&0&3";
  broken.portName = "COM7";
  broken.problemCode = 28;
  machine.devices.insert(machine.devices.begin(), broken);
  ASSERT_NE(DeviceOfPort("COM7", machine), nullptr);
  EXPECT_EQ(DeviceOfPort("COM7", machine)->manufacturer, "FTDI");
  EXPECT_EQ(DeviceOfPort("COM70", machine), nullptr);
  EXPECT_EQ(DeviceOfPort("/dev/ttyUSB0", machine), nullptr);
}

// The system's own answer, under wine or Windows: whatever it holds, every
// port is listed once, in order, and described without failing.
TEST(Win32PortTable, TheSystemsPortsAreListedOnceEach) {
  const DeviceSnapshot system = TakeDeviceSnapshot();
  const std::vector<std::string> ports = ComPortsOf(system);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ComName(ports[i]), ports[i]);
    for (std::size_t j = i + 1; j < ports.size(); ++j) EXPECT_NE(ports[i], ports[j]);
  }
  const std::vector<std::string> table = BuildPortTable({"com3"});
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0], "com3") << "named ports come first";
  EXPECT_EQ(DescribePortPaths(table).size(), table.size());
}

}  // namespace
}  // namespace velmora
