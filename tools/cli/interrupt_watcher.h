#pragma once
// Turns Ctrl-C (SIGINT) and SIGTERM into a callback on a thread of its own, so
// that the download can be stopped cleanly instead of the process dying with
// the port held. Construct it before any other thread starts: the signals are
// blocked in every thread and taken with sigwait.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace velmora::cli {

class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  bool Interrupted() const { return interrupted_; }

 private:
  std::function<void()> onInterrupt_;
  std::atomic<bool> interrupted_{false};
  sigset_t signals_{};
  std::thread thread_;
};

}  // namespace velmora::cli
