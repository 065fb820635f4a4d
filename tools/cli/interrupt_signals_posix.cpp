#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/cli/commands.h"
#include "tools/cli/interrupt_signals.h"

namespace velmora::cli {

namespace {

// Blocked in every thread (threads inherit it) and taken through the descriptor.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* DescribeSignal(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP: the terminal closed)";
    default: return "stopped by a signal";
  }
}

}  // namespace

InterruptSignals::InterruptSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  handle_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The signals stay blocked: the process is on its way out once one came,
// and a second one must not kill it before it has cleaned up.
InterruptSignals::~InterruptSignals() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Interrupt InterruptSignals::Take() const {
  signalfd_siginfo info{};
  if (handle_ < 0 || ::read(static_cast<int>(handle_), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return {};
  }
  const int signal = static_cast<int>(info.ssi_signo);
  return {kExitSignalBase + signal, DescribeSignal(signal)};
}

Wakeup::Wakeup() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void Wakeup::Raise() {
  const std::uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

void WaitForWakeupOrInterrupt(const Wakeup& wake, const InterruptSignals& stop, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{static_cast<int>(wake.WaitHandle()), POLLIN, 0}, {static_cast<int>(stop.WaitHandle()), POLLIN, 0}};
  const int limit = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 86400000));
  (void)::poll(fds, 2, limit);  // EINTR: the caller looks again
}

}  // namespace velmora::cli
