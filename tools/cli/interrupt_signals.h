#pragma once
// Ctrl-C (SIGINT) and SIGTERM as a readable descriptor (signalfd), so that the
// thread waiting for a download can wait for them too, in the same poll(),
// and stop the download cleanly instead of dying with the port held. Create it
// before any other thread: the signals are blocked, and threads inherit that.

#include <signal.h>

namespace velmora::cli {

class InterruptSignals {
 public:
  InterruptSignals();
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

  int Fd() const { return fd_; }
  // Whether a signal came; consumes it.
  bool Interrupted() const;

 private:
  sigset_t signals_{};
  int fd_;
};

}  // namespace velmora::cli
