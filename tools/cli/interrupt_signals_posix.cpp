/*
 * Lets one poll wait for both a stop signal and a wake-up by giving each a file descriptor.
 * Signals are read through a SignalFd, and Raise writes to an eventfd. The wait consumes nothing
 * and does not say which came, so the caller must look at both afterwards.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/signal_fd.h"
#include "tools/cli/commands.h"
#include "tools/cli/interrupt_signals.h"

namespace velmora::cli {

namespace {

const char* DescribeSignal(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP: the terminal closed)";
    default: return "stopped by a signal";
  }
}

}  // namespace

struct InterruptSignals::Source {
  SignalFd signals{SIGINT, SIGTERM, SIGHUP};
};

InterruptSignals::InterruptSignals() : source_(std::make_unique<Source>()) { ::signal(SIGPIPE, SIG_IGN); }

InterruptSignals::~InterruptSignals() = default;

Interrupt InterruptSignals::Take() const {
  const int signal = source_->signals.Take();
  if (signal == 0) return {};
  return {kExitSignalBase + signal, DescribeSignal(signal)};
}

std::intptr_t InterruptSignals::WaitHandle() const { return source_->signals.Fd(); }

Wakeup::Wakeup() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void Wakeup::Raise() {
  // An eventfd takes exactly eight bytes and adds them to its counter, which makes it readable.
  const std::uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

void WaitForWakeupOrInterrupt(const Wakeup& wake, const InterruptSignals& stop, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{static_cast<int>(wake.WaitHandle()), POLLIN, 0}, {static_cast<int>(stop.WaitHandle()), POLLIN, 0}};
  // A negative timeout waits without limit. Longer ones are cut to a day, 86400000 ms, so that the
  // value fits an int.
  const int limit = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 86400000));
  (void)::poll(fds, 2, limit);  // EINTR: the caller looks again
}

}  // namespace velmora::cli
