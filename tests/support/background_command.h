#pragma once
// A command run in the background for the end-to-end tests, its standard
// output and error read as they come. A test acts once the command has
// reached the state the case is about (a line it printed), never after a
// guessed delay; every wait has a generous fail-safe bound that ends the
// wait with a message saying what never came, so a fault shows as a failure
// rather than a stalled suite on a busy machine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"

namespace velmora::testing {

// What a step may take before a test gives up on it: far longer than any
// step needs, even under a sanitizer on a loaded machine.
constexpr std::chrono::seconds kFailSafe{60};

class BackgroundCommand {
 public:
  explicit BackgroundCommand(const std::string& command) : command_(command) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that the fail-safe ends whatever it started.
      ::setpgid(0, 0);
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      const int none = ::open("/dev/null", O_RDONLY);
      if (none >= 0) ::dup2(none, STDIN_FILENO);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    ::setpgid(pid_, pid_);  // also here: the group exists whichever side runs first
    fd_ = fds[0];
  }
  ~BackgroundCommand() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  BackgroundCommand(const BackgroundCommand&) = delete;
  BackgroundCommand& operator=(const BackgroundCommand&) = delete;

  bool Started() const { return fd_ >= 0; }
  // Everything the command printed so far.
  const std::string& Output() const { return output_; }

  // Waits until the output holds text; fails when the command ends without
  // printing it, or when the bound passes first.
  ::testing::AssertionResult WaitForOutput(const std::string& text, std::chrono::seconds bound = kFailSafe) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) {
        return ::testing::AssertionFailure()
               << "\"" << text << "\" never came from `" << command_ << "`"
               << (open_ ? " within the fail-safe bound of " + std::to_string(bound.count()) + " s"
                         : " before it ended")
               << "; it printed:\n"
               << output_;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The next whole line after the ones taken so far; none when the command
  // ends first or the bound passes.
  std::optional<std::string> NextLine(std::chrono::seconds bound = kFailSafe) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto end = output_.find('\n', taken_);
      if (end != std::string::npos) {
        std::string line = output_.substr(taken_, end - taken_);
        taken_ = end + 1;
        return line;
      }
      if (!ReadSome(deadline)) return std::nullopt;
    }
  }
  // What the command printed after the lines taken with NextLine.
  std::string Rest() const { return output_.substr(taken_); }

  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the command to end, reading the rest of its output. A command
  // still running when the bound passes is killed with everything it
  // started, and the test fails saying so. The exit code is as a shell
  // gives it: 128 plus the signal for a command a signal ended.
  CommandResult Finish(std::chrono::seconds bound = kFailSafe) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (open_ && ReadSome(deadline)) {
    }
    if (open_ && pid_ > 0) {
      ADD_FAILURE() << "`" << command_ << "` still ran after the fail-safe bound of " << bound.count()
                    << " s and was killed; it printed:\n"
                    << output_;
      ::kill(-pid_, SIGKILL);
    }
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
      }
      pid_ = -1;
    }
    return {exitCode_, output_};
  }

 private:
  // Reads what has come; false at the end of the output or once the deadline passes.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (!open_ || fd_ < 0) return false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open_ = false;
        return false;
      }
      output_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  const std::string command_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool open_ = true;
  std::string output_;
  std::size_t taken_ = 0;
  int exitCode_ = -1;
};

}  // namespace velmora::testing
