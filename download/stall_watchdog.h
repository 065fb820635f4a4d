#pragma once
// The stall rule of a download with a time-out: the device has stalled when
// the image bytes it acknowledged (TransferActivity::sendPos) have not grown
// for longer than the time-out. Times are handed in, in milliseconds on any
// steady clock, so the rule reads no clock and tests need no waiting.

#include <cstdint>
#include <optional>

namespace velmora {

// How often a caller that polls the watchdog asks it.
inline constexpr double kStallCheckMilliseconds = 250;

class StallWatchdog {
 public:
  // timeoutMs of 0 or less: never stalls.
  void Start(double nowMs, double timeoutMs) {
    timeoutMs_ = timeoutMs;
    lastSendPos_.reset();
    lastProgressMs_ = nowMs;
  }

  // The first look counts as progress: the time-out runs from there.
  bool Stalled(std::uint32_t sendPos, double nowMs) {
    if (timeoutMs_ <= 0) return false;
    if (lastSendPos_ != sendPos) {
      lastSendPos_ = sendPos;
      lastProgressMs_ = nowMs;
    }
    return nowMs - lastProgressMs_ > timeoutMs_;
  }

 private:
  double timeoutMs_ = 0;
  std::optional<std::uint32_t> lastSendPos_;
  double lastProgressMs_ = 0;
};

}  // namespace velmora
