#pragma once
// Signals as a readable descriptor (signalfd), so that a thread can wait for
// them in the same poll() or event loop as everything else and end its work
// cleanly instead of the process dying with a port held. Create it before
// any other thread: the signals are blocked, and threads inherit that. They
// stay blocked: the process is on its way out once one came, and a second
// one must not kill it before it has cleaned up.

#include <signal.h>

#include <initializer_list>

namespace velmora {

class SignalFd {
 public:
  explicit SignalFd(std::initializer_list<int> numbers);
  ~SignalFd();
  SignalFd(const SignalFd&) = delete;
  SignalFd& operator=(const SignalFd&) = delete;

  int Fd() const { return fd_; }
  // The signal that came (consumed), or 0 when none did.
  int Take() const;

 private:
  int fd_;
};

}  // namespace velmora
