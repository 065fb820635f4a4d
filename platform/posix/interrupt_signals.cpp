/*
 * Turns SIGINT, SIGTERM and SIGHUP into a callback and a stored signal number. A waiter thread
 * receives each signal, stores its number and runs the callback on that same thread; Take later
 * hands the number over as an exit code and a text. Threads inherit the signal mask when created,
 * so the object must exist before other threads start, or those could still receive the signals
 * directly.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/interrupt_signals.h"
#include "production/exit_codes.h"

namespace velmora {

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

// The signals are blocked and one thread takes them with sigwait; SIGUSR1,
// sent only by the destructor, ends that thread.
struct InterruptSignals::Source {
  explicit Source(std::function<void()> onStop) : stopCallback(std::move(onStop)) {
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    waiter = std::thread([this] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) return;
        if (signal == SIGUSR1) {
          if (ending) return;
          continue;
        }
        // Stored before the callback runs, so that Take already finds it there. A second signal
        // before Take replaces the first.
        pending = signal;
        stopCallback();
      }
    });
  }
  ~Source() {
    // Set before the signal is sent, since the waiter ignores a SIGUSR1 that arrives without it.
    ending = true;
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
  }

  std::function<void()> stopCallback;
  sigset_t signals{};
  std::atomic<int> pending{0};
  std::atomic<bool> ending{false};
  std::thread waiter;
};

InterruptSignals::InterruptSignals(std::function<void()> onStop)
    : source_(std::make_unique<Source>(std::move(onStop))) {}

InterruptSignals::~InterruptSignals() = default;

Interrupt InterruptSignals::Take() const {
  const int signal = source_->pending.exchange(0);
  if (signal == 0) return {};
  return {kExitSignalBase + signal, DescribeSignal(signal)};
}

}  // namespace velmora
