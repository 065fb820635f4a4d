#pragma once
// A flag other threads raise to wake the thread that runs the production
// line: a board's end, a finished port set-up, a stop signal.
//
// The main thread waits in a condition variable, not in poll(): a process
// whose main thread sleeps in poll() while the reader thread runs the
// protocol measured 10-15% fewer packets per second on a pseudo-terminal.
// The lock and the wait are the runtime's (download/runtime.h), so the
// simulation's scheduler drives them.

#include <chrono>
#include <memory>

#include "platform/platform.h"

namespace velmora::production {

class Wakeup {
 public:
  explicit Wakeup(Runtime& runtime = SystemRuntime())
      : runtime_(runtime), mutex_(runtime.MakeMutex("wakeup")), raisedSignal_(runtime.MakeSignal("wakeup")) {}

  void Raise() {
    {
      std::lock_guard<Runtime::Mutex> lock(*mutex_);
      raised_ = true;
    }
    raisedSignal_->NotifyAll();
  }
  // Waits until the flag is raised (and lowers it) or the runtime's clock reaches deadlineMs.
  void WaitUntilMs(double deadlineMs) {
    std::lock_guard<Runtime::Mutex> lock(*mutex_);
    while (!raised_ && runtime_.NowMs() < deadlineMs) raisedSignal_->Wait(*mutex_, deadlineMs);
    raised_ = false;
  }
  // The same, with a deadline on the steady clock.
  void WaitUntil(std::chrono::steady_clock::time_point deadline) {
    const double left = std::chrono::duration<double, std::milli>(deadline - std::chrono::steady_clock::now()).count();
    WaitUntilMs(runtime_.NowMs() + left);
  }

 private:
  Runtime& runtime_;
  const std::unique_ptr<Runtime::Mutex> mutex_;
  const std::unique_ptr<Runtime::Signal> raisedSignal_;
  bool raised_ = false;
};

}  // namespace velmora::production
