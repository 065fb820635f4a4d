#pragma once
// Who else has a serial device open, and whether a device is the terminal
// this program runs on. TIOCEXCL only stops later opens and is ignored for
// root, so a terminal program or ModemManager that opened the device first
// would silently eat the device's answers; and a download on the program's
// own terminal would put it into raw mode, so Ctrl-C would stop working.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora {

struct PortHolder {
  pid_t pid = 0;
  std::string name;  // the process's command name
};

// Processes other than self with a descriptor open on the character device
// numbered device, found through procRoot/PID/fd (normally /proc). Processes
// whose descriptors this user may not see are skipped.
std::vector<PortHolder> FindPortHolders(const std::string& procRoot, dev_t device, pid_t self);

// "in use by PID 812 (ModemManager), PID 900 (minicom)".
std::string DescribeHolders(const std::vector<PortHolder>& holders);

// Pseudo-terminals are held open on purpose by simulators, bridges and test
// harnesses, so nobody else holding one says nothing.
bool IsPseudoTerminal(dev_t device);

// The device is /dev/tty, this process's controlling terminal, or what its
// standard input, output or error are on.
bool IsOwnTerminal(dev_t device);

}  // namespace velmora
