#pragma once
// The stall rule of a download with a time-out: the device has stalled when
// the image bytes it acknowledged (TransferActivity::sendPos) have not grown
// for longer than the time-out. Times are handed in, in milliseconds on any
// steady clock, so the rule reads no clock and tests need no waiting.

#include <optional>

#include "download/protocol.h"

namespace velmora {

// How often a caller that polls the watchdog asks it.
inline constexpr double kStallCheckMilliseconds = 250;

// The one boundary of every time-out of a download: it has run out once
// more than timeoutMs have passed, not at timeoutMs itself. 0 or less: never.
inline bool TimedOut(double elapsedMs, double timeoutMs) { return timeoutMs > 0 && elapsedMs > timeoutMs; }

// What the device did while no packet was acknowledged: its activity when
// progress was last seen, and now.
struct StallReport {
  TransferActivity since;
  TransferActivity now;
};

class StallWatchdog {
 public:
  // timeoutMs of 0 or less: never stalls.
  void Start(double timeoutMs) {
    timeoutMs_ = timeoutMs;
    lastProgress_.reset();
    lastProgressMs_ = 0;
  }
  double TimeoutMs() const { return timeoutMs_; }

  // The first look counts as progress: the time-out runs from there.
  std::optional<StallReport> Check(const TransferActivity& activity, double nowMs) {
    if (timeoutMs_ <= 0) return std::nullopt;
    if (!lastProgress_ || lastProgress_->sendPos != activity.sendPos) {
      lastProgress_ = activity;
      lastProgressMs_ = nowMs;
    }
    if (!TimedOut(nowMs - lastProgressMs_, timeoutMs_)) return std::nullopt;
    return StallReport{*lastProgress_, activity};
  }

 private:
  double timeoutMs_ = 0;
  std::optional<TransferActivity> lastProgress_;
  double lastProgressMs_ = 0;
};

}  // namespace velmora
