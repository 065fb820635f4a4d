#pragma once
// The rules every download follows, whichever front end runs it (the
// window's download control, the production line's boards, the page's
// stream session): the bar's range and the modem lines.

#include <algorithm>
#include <cstdint>

#include "download/serial_port.h"

namespace velmora {

// The bar's range: 0 to 12970, widened to 4T/3 for a transfer of T bytes,
// where a finished transfer leaves the bar, so that it never reads above 100%.
inline constexpr int kProgressLower = 0;
inline constexpr int kProgressUpper = 12970;
inline int ProgressUpperFor(std::uint32_t transferLength) {
  const std::uint32_t finished = 4u * transferLength / 3u;
  return std::max<int>(kProgressUpper, static_cast<int>(finished));
}

// The lines while the port is open but no transfer runs: opening a port
// raises DTR and RTS on many systems, and boards wire them to reset and
// boot-mode pins, so both go low at once.
inline constexpr ModemLines kLinesIdle{false, false};
// The lines while the transfer runs: DTR up, RTS never.
inline constexpr ModemLines kLinesDownloading{true, false};

}  // namespace velmora
