#pragma once
// The names of the serial ports a user can pick from: the serial devices
// present when the table is built, plus any paths named on the command line.

#include <string>
#include <vector>

namespace velmora {

inline constexpr std::size_t kMaxListedPorts = 8;

// The extra paths (named by the user), then the serial devices present now
// (USB adapters, ACM devices, UARTs with hardware behind them), at most
// eight, in a stable order; each path once.
std::vector<std::string> BuildPortTable(const std::vector<std::string>& extraPaths = {});

// The device a local port name reaches, the same for every name of it (on
// Linux its device number, through links; on Windows the COM name in upper
// case); the name itself when nothing better is known.
std::string DeviceIdentity(const std::string& name);

// What changes when the device at a name is replaced by another, even
// between two looks (on Linux the device node and number, and the link's own
// node; Windows tells none, and gives the identity); empty when nothing is
// there.
std::string DeviceInstance(const std::string& name);

}  // namespace velmora
