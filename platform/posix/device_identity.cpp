// Which device a port name reaches, and which instance of it: a link such
// as /dev/serial/by-id/... and the node it points to are one board; a node
// made again (a board unplugged and another plugged in) is a new one.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace velmora {

std::string DeviceIdentity(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return name;
  if (S_ISCHR(info.st_mode)) return "device " + std::to_string(info.st_rdev);
  return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string DeviceInstance(const std::string& name) {
  struct stat target {}, link {};
  if (::stat(name.c_str(), &target) != 0 || ::lstat(name.c_str(), &link) != 0) return {};
  return std::to_string(target.st_rdev) + "/" + std::to_string(target.st_ino) + "/" + std::to_string(link.st_ino);
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace velmora
