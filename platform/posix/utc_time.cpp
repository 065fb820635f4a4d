// Seconds since the epoch as a UTC calendar time, safe on any thread.

#include "platform/platform.h"

namespace velmora {

std::tm UtcTime(std::time_t seconds) {
  std::tm utc{};
  // A time the calendar cannot hold (a year past int) gives the epoch rather
  // than a date with day 0 that no reader of the record would take.
  if (InjectFault(FaultPoint::kCalendarClock) || !::gmtime_r(&seconds, &utc)) {
    const std::time_t epoch = 0;
    utc = {};
    ::gmtime_r(&epoch, &utc);
  }
  return utc;
}

}  // namespace velmora
