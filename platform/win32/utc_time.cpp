// Seconds since the epoch as a UTC calendar time, safe on any thread.

#include "platform/platform.h"

namespace velmora {

std::tm UtcTime(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_s(&utc, &seconds);
  return utc;
}

}  // namespace velmora
