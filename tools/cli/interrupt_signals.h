#pragma once
// What stops a velmora-cli run from outside, cleanly (DTR dropped, line
// settings restored, port released): Ctrl-C, SIGTERM and SIGHUP (the terminal
// closed) on POSIX systems; Ctrl-C, Ctrl-Break and a closed console on
// Windows. The main thread waits for them beside the download's end, in one
// wait, so that no idle extra thread slows the reader's wake-ups. On POSIX
// systems SIGPIPE is ignored, so a closed output shows as a failed write.
// Create it before any other thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::cli {

struct Interrupt {
  int exitCode = 0;  // 0: none came
  std::string what;  // "interrupted (Ctrl-C)"
};

class InterruptSignals {
 public:
  InterruptSignals();
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

  // The stop that came (consumed), if one did.
  Interrupt Take() const;
  // A descriptor (POSIX) or event handle (Windows) that is ready once one came.
  std::intptr_t WaitHandle() const;

 private:
  struct Source;  // the platform's
  std::unique_ptr<Source> source_;
};

// A flag another thread raises to wake the main thread.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void Raise();
  std::intptr_t WaitHandle() const { return handle_; }

 private:
  std::intptr_t handle_;
};

// Waits until wake is raised, stop has one, or timeout passes (negative: no limit).
void WaitForWakeupOrInterrupt(const Wakeup& wake, const InterruptSignals& stop, std::chrono::milliseconds timeout);

}  // namespace velmora::cli
