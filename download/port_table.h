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

}  // namespace velmora
