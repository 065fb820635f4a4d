/*
 * Blocks the stop signals in the constructing thread, then takes them one at a time on its own
 * thread, running the callback there until the destructor sends SIGUSR1.
 */
#include "tools/cli/interrupt_watcher.h"

#include <pthread.h>

namespace velmora::cli {

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGUSR1);  // only to end the watcher
  // Before the thread starts, so it inherits the mask.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0 || signal == SIGUSR1) return;
      interrupted_ = true;
      onInterrupt_();
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

}  // namespace velmora::cli
