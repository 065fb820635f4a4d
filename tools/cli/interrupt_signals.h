#pragma once
// The signals that stop a velmora-cli run cleanly (DTR dropped, line settings
// restored, port released): Ctrl-C (SIGINT), SIGTERM and SIGHUP (the
// terminal closed), taken through a descriptor the main thread polls beside
// the download's end. SIGPIPE is ignored, so a closed output shows as a
// failed write and stops the run the same way.

#include "platform/posix/signal_fd.h"

namespace velmora::cli {

class InterruptSignals {
 public:
  InterruptSignals();
  int Fd() const { return signals_.Fd(); }
  // The signal that came (consumed), or 0 when none did.
  int Take() const { return signals_.Take(); }

 private:
  SignalFd signals_;
};

// "interrupted (Ctrl-C)", "terminated (SIGTERM)", "hung up (SIGHUP: ...)".
const char* DescribeSignal(int signal);

}  // namespace velmora::cli
