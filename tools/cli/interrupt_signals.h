#pragma once
// What stops a velmora-cli run from outside, cleanly (DTR dropped, line
// settings restored, port released): Ctrl-C, SIGTERM and SIGHUP (the terminal
// closed) on POSIX systems; Ctrl-C, Ctrl-Break and a closed console on
// Windows. Each stop is recorded and handed to a callback on a thread of the
// system's or of its own, which typically raises the main thread's Wakeup.
// On POSIX systems SIGPIPE is ignored, so a closed output shows as a failed
// write. Create it before any other thread: the signals are blocked in every
// thread started later and taken by one thread that waits for nothing else.
//
// The main thread waits in a condition variable, not in poll(): a process
// whose main thread sleeps in poll() while the reader thread runs the
// protocol measured 10-15% fewer packets per second on a pseudo-terminal.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::cli {

struct Interrupt {
  int exitCode = 0;  // 0: none came
  std::string what;  // "interrupted (Ctrl-C)"
};

class InterruptSignals {
 public:
  explicit InterruptSignals(std::function<void()> onStop);
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

  // The stop that came (consumed), if one did.
  Interrupt Take() const;

 private:
  struct Source;  // the platform's
  std::unique_ptr<Source> source_;
};

// A flag other threads raise to wake the main thread.
class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  void Raise() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    raisedSignal_.notify_all();
  }
  // Waits until the flag is raised (and lowers it) or the deadline passes.
  void WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    raisedSignal_.wait_until(lock, deadline, [this] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable raisedSignal_;
  bool raised_ = false;
};

}  // namespace velmora::cli
