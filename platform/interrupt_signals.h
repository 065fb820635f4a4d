#pragma once
// What stops a velmora-cli run from outside, cleanly (DTR dropped, line
// settings restored, port released): Ctrl-C, SIGTERM and SIGHUP (the terminal
// closed) on POSIX systems; Ctrl-C, Ctrl-Break and a closed console on
// Windows. Each stop is recorded and handed to a callback on a thread of the
// system's or of its own, which typically raises the main thread's Wakeup.
// On POSIX systems SIGPIPE is ignored, so a closed output shows as a failed
// write. Create it before any other thread: the signals are blocked in every
// thread started later and taken by one thread that waits for nothing else.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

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

}  // namespace velmora
