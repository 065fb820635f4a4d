#pragma once
// A flag other threads raise to wake the thread that runs the production
// line: a board's end, a finished port set-up, a stop signal.
//
// The main thread waits in a condition variable, not in poll(): a process
// whose main thread sleeps in poll() while the reader thread runs the
// protocol measured 10-15% fewer packets per second on a pseudo-terminal.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::production {

class Wakeup {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    raisedSignal_.notify_all();
  }
  // Waits until the flag is raised (and lowers it) or the deadline passes.
  void WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    raisedSignal_.wait_until(lock, deadline, [this] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable raisedSignal_;
  bool raised_ = false;
};

}  // namespace velmora::production
