#pragma once
// What sysfs and /dev/serial/by-id tell about serial ports on Linux; the
// roots are parameters so that the tests can hand in a fake tree.

#include <string>
#include <vector>

#include "download/port_info.h"

namespace velmora {

std::vector<PortInfo> DescribePortsUnder(const std::vector<std::string>& paths, const std::string& sysRoot,
                                         const std::string& devRoot);
// The USB path (1-1.3) of the adapter behind a tty device (after its links),
// read under sysRoot; empty for a port without one (a UART, a pseudo-terminal).
std::string UsbPathUnder(const std::string& path, const std::string& sysRoot);

}  // namespace velmora
