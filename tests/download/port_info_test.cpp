// What the port list says about each port, read from a fake sysfs and
// /dev/serial/by-id tree, and which port a --port pattern names.

#include "download/port_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/port_info.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A sysfs and /dev tree with two FTDI adapters, a CH340 without a serial
// number, an ACM board and a UART.
class FakeSysfs {
 public:
  FakeSysfs() {
    UsbSerial("ttyUSB0", "1-1", "0403", "6001", "FT232R USB UART", "A50285BI", "ftdi_sio");
    UsbSerial("ttyUSB1", "1-2", "0403", "6001", "FT232R USB UART", "A9GQLK3Z", "ftdi_sio");
    UsbSerial("ttyUSB2", "1-3", "1a86", "7523", "USB Serial", "", "ch341-uart");
    // An ACM device: the tty's device is the USB interface itself.
    const fs::path usb = sys_ / "devices/usb1/1-4", interface = usb / "1-4:1.0";
    UsbDevice(usb, "2e8a", "000a", "Pico", "E660583883");
    Driver(interface, "cdc_acm");
    Link(sys_ / "class/tty/ttyACM0/device", interface);
    Link(dev_ / "serial/by-id/usb-Raspberry_Pi_Pico_E660583883-if00", "../../ttyACM0");
    const fs::path uart = sys_ / "devices/platform/serial8250/tty/ttyS0";
    Driver(uart, "serial8250");
    Link(sys_ / "class/tty/ttyS0/device", uart);
  }
  std::vector<PortInfo> Describe(const std::vector<std::string>& paths) const {
    return DescribePortsUnder(paths, sys_.string(), dev_.string());
  }

 private:
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  static void Link(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
  }
  static void Driver(const fs::path& device, const std::string& name) {
    fs::create_directories(device);
    Link(device / "driver", device.root_path() / "drivers" / name);
  }
  static void UsbDevice(const fs::path& usb, const std::string& vid, const std::string& pid, const std::string& product,
                        const std::string& serial) {
    Write(usb / "idVendor", vid);
    Write(usb / "idProduct", pid);
    Write(usb / "product", product);
    Write(usb / "manufacturer", "Maker");
    if (!serial.empty()) Write(usb / "serial", serial);
  }
  void UsbSerial(const std::string& tty, const std::string& bus, const std::string& vid, const std::string& pid,
                 const std::string& product, const std::string& serial, const std::string& driver) {
    const fs::path usb = sys_ / "devices/usb1" / bus, port = usb / (bus + ":1.0") / tty;
    UsbDevice(usb, vid, pid, product, serial);
    Driver(port, driver);
    Link(sys_ / "class/tty" / tty / "device", port);
    if (!serial.empty()) {
      Link(dev_ / "serial/by-id" / ("usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"), "../../" + tty);
    }
  }

  testing::TempDir temp_;
  const fs::path sys_ = fs::path(temp_.Path()) / "sys", dev_ = fs::path(temp_.Path()) / "dev";
};

TEST(PortInfoTest, SysfsTellsWhatIsBehindEachPort) {
  const FakeSysfs tree;
  const auto ports = tree.Describe({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyS0", "/dev/pts/3"});
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].Label(), "ttyACM0 \u2014 Pico (E660583883)");
  EXPECT_EQ(ports[0].byId, "/dev/serial/by-id/usb-Raspberry_Pi_Pico_E660583883-if00");
  EXPECT_EQ(ports[0].driver, "cdc_acm");
  EXPECT_EQ(ports[1].Label(), "ttyUSB0 \u2014 FT232R USB UART (A50285BI)");
  EXPECT_EQ(ports[1].vid + ":" + ports[1].pid, "0403:6001");
  EXPECT_EQ(ports[1].manufacturer, "Maker");
  EXPECT_EQ(ports[1].byId, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ports[2].Label(), "ttyUSB2 \u2014 USB Serial");
  EXPECT_EQ(ports[2].byId, "");
  EXPECT_EQ(ports[3].Label(), "ttyS0 \u2014 serial8250");  // a UART: its driver
  EXPECT_EQ(ports[4].Label(), "pts/3");  // nothing known: the name alone
  EXPECT_EQ(ports[4].path, "/dev/pts/3");
}

TEST(PortInfoTest, APatternNamesOnePortOrSaysWhyNot) {
  const FakeSysfs tree;
  const auto ports = tree.Describe({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"});
  const struct {
    const char* pattern;
    const char* path;   // the port it names, or empty
    const char* error;  // part of the error otherwise
  } cases[] = {
      {"/dev/ttyUSB1", "/dev/ttyUSB1", ""},
      {"/dev/ttyUSB9", "/dev/ttyUSB9", ""},  // a path the scan does not list is used as named
      {"rfc2217://10.0.0.5:4001", "rfc2217://10.0.0.5:4001", ""},
      {"usb-FTDI_FT232R_USB_UART_A9GQLK3Z-if00-port0", "/dev/ttyUSB1", ""},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0", ""},
      {"usb:1A86:7523", "/dev/ttyUSB2", ""},
      {"usb:0403:6001:A50285BI", "/dev/ttyUSB0", ""},
      {"E660583883", "/dev/ttyACM0", ""},
      {"usb:0403:6001", "", "matches 2 ports, name one of them: /dev/ttyUSB0 (ttyUSB0 \u2014 FT232R USB UART (A50285BI)); "
                            "/dev/ttyUSB1"},
      {"usb:0403:6015", "", "no port matches 'usb:0403:6015'"},
      {"NOSUCHSERIAL", "", "the ports present: /dev/ttyACM0 (ttyACM0 \u2014 Pico (E660583883))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const PortPattern resolved = ResolvePortPattern(c.pattern, ports);
    EXPECT_EQ(resolved.path, c.path);
    EXPECT_NE(resolved.error.find(c.error), std::string::npos) << resolved.error;
  }
}

// COM names are without case on Windows, with or without the device prefix:
// each spelling names the listed port, and one the table lacks is used as COMn.
TEST(PortInfoTest, ComNamesMatchInAnyCaseAndSpelling) {
  std::vector<PortInfo> ports(2);
  ports[0].path = ports[0].name = "COM1";
  ports[1].path = ports[1].name = "COM12";
  const struct {
    const char* pattern;
    const char* path;
  } cases[] = {
      {"COM1", "COM1"},        {"com1", "COM1"},     {"Com12", "COM12"},
      {"\\\\.\\com12", "COM12"}, {"\\\\.\\COM1", "COM1"}, {"com7", "COM7"},
      {"\\\\.\\cOm7", "COM7"},   {"COMPORT", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const PortPattern resolved = ResolvePortPattern(c.pattern, ports);
    EXPECT_EQ(resolved.path, c.path) << resolved.error;
  }
}

}  // namespace
}  // namespace velmora
