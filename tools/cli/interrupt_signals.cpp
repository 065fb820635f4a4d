#include "tools/cli/interrupt_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

namespace velmora::cli {

InterruptSignals::InterruptSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
}

InterruptSignals::~InterruptSignals() {
  if (fd_ >= 0) ::close(fd_);
  pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
}

bool InterruptSignals::Interrupted() const {
  signalfd_siginfo info{};
  return fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace velmora::cli
