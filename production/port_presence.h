#pragma once
// Where the production line learns which boards are there: whether a port
// is present, which device is there now, and the USB ports present. The
// system's own answers come from the file system and the port table; tests
// plug and unplug boards by answering differently.

#include <string>
#include <vector>

namespace velmora::production {

class PortPresence {
 public:
  virtual ~PortPresence() = default;
  // Whether a board is there to flash: a network port always is (its
  // server answers or not); a device is once its path exists, the port
  // table lists it, or (a COM port that no list has) it opens.
  virtual bool Present(const std::string& port) = 0;
  // What changes when the device at port is replaced (DeviceInstance).
  virtual std::string Instance(const std::string& port) = 0;
  // The USB serial number of the adapter at port, when it has one: what
  // tells the same board from another across a power cycle. Empty: unknown.
  virtual std::string UsbSerial(const std::string&) { return {}; }
  // The USB and ACM ports present: what --all flashes. A UART (a
  // motherboard's COM port, often a console) is flashed only when named.
  virtual std::vector<std::string> UsbPorts() = 0;
};

class SystemPortPresence final : public PortPresence {
 public:
  bool Present(const std::string& port) override;
  std::string Instance(const std::string& port) override;
  std::string UsbSerial(const std::string& port) override;
  std::vector<std::string> UsbPorts() override;
};

}  // namespace velmora::production
