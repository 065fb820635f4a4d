/*
 * Finds which processes have a character device open and tells whether a device is a
 * pseudo-terminal or this program's own terminal. Devices are compared by number, not by path, so
 * links and other names for one device still match. FindPortHolders walks the process folders and
 * gives its list to DescribeHolders for the message; the two terminal tests work from the device
 * number alone.
 */
#include "platform/posix/port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <memory>

namespace velmora {

namespace {

constexpr unsigned kPtySlaveMajorFirst = 136;  // /dev/pts/N: majors 136 to 143
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kTtyAuxMajor = 5;           // /dev/tty is 5:0, /dev/ptmx 5:2
constexpr unsigned kLegacyPtySlaveMajor = 3;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool ParsePid(const char* text, pid_t& pid) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Rejects entries of /proc that are not processes, such as "self" or "meminfo".
  if (end == text || *end != '\0' || value <= 0) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

bool HoldsDevice(const std::string& fdDir, dev_t device) {
  DirHandle dir(::opendir(fdDir.c_str()));
  if (!dir) return false;  // gone, or not ours to look at
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    // stat follows the descriptor's link to the open file itself. A descriptor closed since
    // readdir makes stat fail and is passed over.
    if (::stat((fdDir + "/" + entry->d_name).c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == device) {
      return true;
    }
  }
  return false;
}

std::string CommandName(const std::string& processDir) {
  std::ifstream comm(processDir + "/comm");
  std::string name;
  std::getline(comm, name);
  // The process may have exited since its descriptors were read, leaving no name.
  return name.empty() ? "unknown" : name;
}

// The controlling terminal's device number from field 7 of /proc/self/stat.
bool ControllingTerminal(dev_t& device) {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Searched from the end, since the name may itself contain a closing parenthesis.
  const std::size_t afterName = text.rfind(')');  // the command name may hold spaces
  if (afterName == std::string::npos) return false;
  const char* p = text.c_str() + afterName + 1;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  unsigned ttyNr = 0;
  // A terminal number of 0 means the process has no controlling terminal.
  if (std::sscanf(p, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &ttyNr) != 5 || ttyNr == 0) return false;
  // The minor number is split around the major. 34817 is 0x8801: major 0x88 = 136, minor 1, which
  // is /dev/pts/1.
  device = makedev((ttyNr >> 8) & 0xfff, (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00));
  return true;
}

}  // namespace

// An empty list is also the result when procRoot cannot be opened.
std::vector<PortHolder> FindPortHolders(const std::string& procRoot, dev_t device, pid_t self) {
  std::vector<PortHolder> holders;
  DirHandle proc(::opendir(procRoot.c_str()));
  if (!proc) return holders;
  while (const dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (!ParsePid(entry->d_name, pid) || pid == self) continue;
    const std::string processDir = procRoot + "/" + entry->d_name;
    if (HoldsDevice(processDir + "/fd", device)) holders.push_back({pid, CommandName(processDir)});
  }
  return holders;
}

// Expects at least one holder; an empty list would give only the opening words.
std::string DescribeHolders(const std::vector<PortHolder>& holders) {
  std::string text = "in use by ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += ", ";
    text += "PID " + std::to_string(holders[i].pid) + " (" + holders[i].name + ")";
  }
  return text;
}

bool IsPseudoTerminal(dev_t device) {
  const unsigned major = ::major(device);
  return (major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast) || major == kLegacyPtySlaveMajor;
}

bool IsOwnTerminal(dev_t device) {
  if (device == makedev(kTtyAuxMajor, 0)) return true;  // /dev/tty is always the caller's own terminal
  dev_t controlling = 0;
  if (ControllingTerminal(controlling) && controlling == device) return true;
  // Catches a terminal that is on a standard stream without being the controlling one.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat info {};
    if (::isatty(fd) && ::fstat(fd, &info) == 0 && info.st_rdev == device) return true;
  }
  return false;
}

}  // namespace velmora
