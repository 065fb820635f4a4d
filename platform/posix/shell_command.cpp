// A shell command on POSIX systems: /bin/sh -c in a process group of its
// own (so that a time-out or a stop kills everything it started), its
// output through one pipe, waited for in poll() a tenth of a second at a
// time. A process the shell left in the background when it exited normally
// is left alone: once the read end is closed, its writes end as in any
// pipeline whose reader has gone.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "platform/platform.h"

extern char** environ;

namespace velmora {

namespace {

// The environment the command gets: this process's, with the extra variables set.
std::vector<std::string> EnvironmentWith(const ShellEnvironment& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& variable) {
      return text.rfind(variable.first + "=", 0) == 0;
    });
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

ShellResult RunShellCommand(const std::string& command, const ShellEnvironment& environment, int timeoutMilliseconds,
                            const std::atomic<bool>& stop) {
  ShellResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = "cannot make a pipe: " + SystemErrorText(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);  // the run blocks its stop signals; the command must not
  posix_spawnattr_setsigdefault(&attributes, &all);
  std::vector<std::string> entries = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh", dashC = "-c", text = command;
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    result.error = "cannot start /bin/sh: " + SystemErrorText(spawned);
    return result;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  Clock::time_point outputGraceEnds{};  // set once the shell has exited
  int status = 0;
  bool open = true, exited = false;
  for (;;) {
    const auto now = Clock::now();
    // Cut short while the shell runs: killed with everything it started (its
    // process group). A stop after the shell exited leaves what it left.
    if (stop || (!exited && now >= deadline)) {
      result.end = stop ? ShellResult::End::kStopped : ShellResult::End::kTimedOut;
      if (!exited) ::kill(-pid, SIGKILL);
      while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      outputGraceEnds = now + kShellOutputGrace;
    }
    if (exited && !open) break;
    // The shell is gone but its output is still open: something it started
    // holds it. That is waited for only briefly, and left running.
    if (exited && now >= outputGraceEnds) {
      result.outputLeftOpen = true;
      break;
    }
    // Reads what the command writes; once the output is closed, only waits
    // for the shell itself (a command may close its output early).
    const auto until = exited ? outputGraceEnds : deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    pollfd p{open ? fds[0] : -1, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(wait, 100))) > 0) {
      char chunk[4096];
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got > 0) {
        KeepOutputTail(result.output, chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    }
  }
  ::close(fds[0]);
  if (result.end == ShellResult::End::kNotStarted) {
    result.end = ShellResult::End::kExited;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace velmora
