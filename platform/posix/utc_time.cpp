// Seconds since the epoch as a UTC calendar time, safe on any thread.

#include "platform/platform.h"

namespace velmora {

std::tm UtcTime(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return utc;
}

}  // namespace velmora
