/*
 * Blocks a set of signals and hands them out one by one from a non-blocking signalfd; if that
 * cannot be made, fd_ is -1 and Take returns 0.
 */
#include "platform/posix/signal_fd.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velmora {

SignalFd::SignalFd(std::initializer_list<int> numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : numbers) sigaddset(&set, number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalFd::~SignalFd() {
  if (fd_ >= 0) ::close(fd_);
}

int SignalFd::Take() const {
  signalfd_siginfo info{};
  // A read with nothing pending fails and counts as no signal.
  if (fd_ < 0 || ::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace velmora
