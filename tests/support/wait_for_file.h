#pragma once
// Waits for a file to come to hold a text (a program's log growing), woken
// by the file system's change notices rather than by looking again after a
// guessed delay; the bound is only a fail-safe.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/background_command.h"
#include "tests/support/cli_simulator.h"

namespace velmora::testing {

inline ::testing::AssertionResult WaitForFileText(const std::string& path, const std::string& text,
                                                  std::chrono::seconds bound = kFailSafe) {
  const int notices = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notices < 0) return ::testing::AssertionFailure() << "inotify: " << std::strerror(errno);
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // The folder, not the file: the file may not exist yet.
  ::inotify_add_watch(notices, folder.empty() ? "." : folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (ReadAll(path).find(text) != std::string::npos) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd changed{notices, POLLIN, 0};
    if (left.count() <= 0 || (::poll(&changed, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
      ::close(notices);
      return ::testing::AssertionFailure() << "\"" << text << "\" never appeared in " << path
                                           << " within the fail-safe bound of " << bound.count() << " s; it holds:\n"
                                           << ReadAll(path);
    }
    char drained[4096];
    while (::read(notices, drained, sizeof drained) > 0) {
    }
  }
  ::close(notices);
  return ::testing::AssertionSuccess();
}

}  // namespace velmora::testing
