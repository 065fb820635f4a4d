#pragma once
// The production line's clock. Injected, so that tests run retries, stalls,
// set-up time-outs and ticks in milliseconds with a clock they move.

#include <chrono>

#include "download/runtime.h"

namespace velmora::production {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  // Safe from any thread: the boards' readers read it at the first and last packet.
  virtual TimePoint Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// The clock of a runtime (download/runtime.h): the system's steady clock in
// the programs, the virtual clock under the simulation.
class RuntimeClock final : public Clock {
 public:
  explicit RuntimeClock(Runtime& runtime) : runtime_(runtime) {}
  TimePoint Now() const override {
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(runtime_.NowMs())));
  }

 private:
  Runtime& runtime_;
};

inline double SecondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace velmora::production
