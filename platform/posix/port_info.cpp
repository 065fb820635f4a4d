#include "platform/posix/port_info.h"

#include <filesystem>
#include <fstream>

#include "download/port_factory.h"
#include "platform/platform.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device above a tty's device: the first parent with idVendor (the
// interface of an ACM device, the interface above a usb-serial port).
fs::path UsbDeviceOf(const fs::path& device) {
  std::error_code error;
  fs::path at = device;
  for (int level = 0; level < 4 && !at.empty() && at != at.root_path(); ++level, at = at.parent_path()) {
    if (fs::exists(at / "idVendor", error)) return at;
  }
  return {};
}

// The driver behind a tty's device. Newer kernels put the serial core's own
// "port" and "ctrl" devices between a UART and its driver: those are skipped.
std::string DriverOf(const fs::path& device) {
  std::error_code error;
  fs::path at = device;
  for (int level = 0; level < 4 && !at.empty() && at != at.root_path(); ++level, at = at.parent_path()) {
    const std::string driver = fs::read_symlink(at / "driver", error).filename().string();
    if (!error && driver != "port" && driver != "ctrl") return driver;
  }
  return {};
}

// by-id link name for each device it points at.
std::vector<std::pair<fs::path, std::string>> ByIdLinks(const std::string& devRoot) {
  std::vector<std::pair<fs::path, std::string>> links;
  std::error_code error;
  const fs::path folder = fs::path(devRoot) / "serial/by-id";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path target = fs::weakly_canonical(folder / fs::read_symlink(it->path(), error), error);
    links.push_back({target.filename(), (fs::path("/dev/serial/by-id") / it->path().filename()).string()});
  }
  return links;
}

PortInfo Describe(const std::string& path, const std::string& sysRoot,
                  const std::vector<std::pair<fs::path, std::string>>& byId) {
  PortInfo info;
  info.path = path;
  // The short name: ttyUSB0 and pts/3 for devices, a link's own name, a network name whole.
  const std::string tty = fs::path(path).filename().string();
  info.name = IsNetworkPortName(path) ? path : path.rfind("/dev/", 0) == 0 ? path.substr(5) : tty;
  std::error_code error;
  const fs::path device = fs::canonical(fs::path(sysRoot) / "class/tty" / tty / "device", error);
  if (error) return info;
  info.driver = DriverOf(device);
  if (const fs::path usb = UsbDeviceOf(device); !usb.empty()) {
    info.vid = ReadLine(usb / "idVendor");
    info.pid = ReadLine(usb / "idProduct");
    info.serial = ReadLine(usb / "serial");
    info.manufacturer = ReadLine(usb / "manufacturer");
    info.description = ReadLine(usb / "product");
    if (info.description.empty()) info.description = info.manufacturer;
  } else {
    info.description = info.driver;
  }
  for (const auto& [target, link] : byId) {
    if (target == tty) info.byId = link;
  }
  return info;
}

}  // namespace

std::vector<PortInfo> DescribePortsUnder(const std::vector<std::string>& paths, const std::string& sysRoot,
                                         const std::string& devRoot) {
  const auto byId = ByIdLinks(devRoot);
  std::vector<PortInfo> ports;
  for (const std::string& path : paths) ports.push_back(Describe(path, sysRoot, byId));
  return ports;
}

std::string UsbPathUnder(const std::string& path, const std::string& sysRoot) {
  std::error_code error;
  const fs::path device = fs::canonical(path, error);
  if (error) return {};
  const fs::path sysDevice = fs::canonical(fs::path(sysRoot) / "class/tty" / device.filename() / "device", error);
  if (error) return {};
  return UsbDeviceOf(sysDevice).filename().string();
}

std::vector<PortInfo> DescribePortPaths(const std::vector<std::string>& paths) {
  return DescribePortsUnder(paths, "/sys", "/dev");
}

}  // namespace velmora
