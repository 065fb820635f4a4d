// The port table on Linux, from /sys/class/tty: every tty with a device behind
// it, except the 8250 UART slots that the driver registers without hardware.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <string>
#include <sys/stat.h>

#include "platform/platform.h"

namespace velmora {

namespace {

bool HasDevice(const std::string& sysEntry) {
  struct stat info {};
  return ::stat((sysEntry + "/device").c_str(), &info) == 0;
}

// The 8250 driver lists ttyS0-ttyS31 whether or not a UART exists; an absent one has type 0.
bool IsEmptyUartSlot(const std::string& sysEntry) {
  std::ifstream type(sysEntry + "/type");
  int value = -1;
  return (type >> value) && value == 0;
}

// ttyACM before ttyUSB before ttyS, and ttyUSB2 before ttyUSB10.
bool PortOrder(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    const std::size_t digits = name.find_first_of("0123456789");
    const std::string stem = name.substr(0, digits);
    const long number = digits == std::string::npos ? -1 : std::stol(name.substr(digits));
    const int rank = stem == "ttyACM" ? 0 : stem == "ttyUSB" ? 1 : stem == "ttyS" ? 3 : 2;
    return std::make_tuple(rank, stem, number);
  };
  return split(a) < split(b);
}

}  // namespace

std::vector<std::string> BuildPortTable(const std::vector<std::string>& extraPaths) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir("/sys/class/tty")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] == '.') continue;
      const std::string sysEntry = "/sys/class/tty/" + name;
      if (!HasDevice(sysEntry) || IsEmptyUartSlot(sysEntry)) continue;
      if (name.rfind("tty", 0) != 0 || name == "tty" || name.rfind("ttyprintk", 0) == 0) continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end(), PortOrder);
  if (names.size() > kMaxListedPorts) names.resize(kMaxListedPorts);
  // Paths the user named come first, so the first of them is the one selected.
  std::vector<std::string> table;
  for (const std::string& path : extraPaths) {
    if (std::find(table.begin(), table.end(), path) == table.end()) table.push_back(path);
  }
  for (const std::string& name : names) {
    const std::string path = "/dev/" + name;
    if (std::find(table.begin(), table.end(), path) == table.end()) table.push_back(path);
  }
  return table;
}

}  // namespace velmora
