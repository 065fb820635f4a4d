#pragma once
// What is behind each port of the port table, so that a person (and --port)
// can tell two adapters apart: for USB adapters and ACM devices the vendor's
// and product's names, VID:PID, serial number and the stable by-id name; for
// UARTs the driver.

#include <string>
#include <vector>

namespace velmora {

struct PortInfo {
  std::string path;         // /dev/ttyUSB0, COM3, rfc2217://host:port
  std::string name;         // ttyUSB0: fits a closed drop-down list
  std::string description;  // "FT232R USB UART"; the driver for a UART
  std::string manufacturer;  // "FTDI", or empty
  std::string vid, pid;     // four lower-case hex digits each, or empty
  std::string serial;       // the USB serial number, or empty
  std::string byId;         // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, or empty
  std::string driver;       // ftdi_sio, cp210x, cdc_acm, serial8250, ...

  // "ttyUSB0 — FT232R USB UART (A50285BI)": the name, and what is behind it where known.
  std::string Label() const;
};

// The port table (BuildPortTable) with what is known of each port.
std::vector<PortInfo> DescribePorts(const std::vector<std::string>& extraPaths = {});

// What a --port pattern names: a path or network name as it stands; a by-id
// name, usb:VID:PID, usb:VID:PID:SERIAL or a serial number when exactly one
// port matches. error says why not, with the candidates, when none or
// several do.
struct PortPattern {
  std::string path;
  std::string error;
};
PortPattern ResolvePortPattern(const std::string& pattern, const std::vector<PortInfo>& ports);

}  // namespace velmora
