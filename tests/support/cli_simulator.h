#pragma once
// velmora-cli simulate in the background, as a person runs it beside
// velmora-cli flash, for the end-to-end tests.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace velmora::testing {

// The line settings of a terminal as another opener reads them.
inline termios LineSettings(const std::string& path) {
  termios settings{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::tcgetattr(fd, &settings);
    ::close(fd);
  }
  return settings;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One verified delivery: the file the simulator wrote holds exactly the image
// (as inspect --image wrote it); on a difference, the sizes and the first
// byte that differs.
inline ::testing::AssertionResult DeliveredExactly(const std::string& receivedPath, const std::string& image) {
  const std::string received = ReadAll(receivedPath);
  if (received == image) return ::testing::AssertionSuccess();
  const auto differ = std::mismatch(received.begin(), received.end(), image.begin(), image.end());
  return ::testing::AssertionFailure() << "the image did not arrive byte for byte: " << received.size()
                                       << " bytes received of " << image.size() << ", first difference at byte "
                                       << (differ.first - received.begin());
}

// velmora-cli simulate in the background; the first line it prints is its port.
class Simulator {
 public:
  explicit Simulator(const std::string& options, const std::string& cli = VELMORA_CLI_PATH) {
    const std::string command = "exec " + cli + " simulate " + options + " 2>/dev/null";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[256] = {};
    if (out_ && std::fgets(line, sizeof line, out_)) port_ = std::string(line, std::strcspn(line, "\n"));
  }
  ~Simulator() {
    if (out_ && !port_.empty()) Interrupt();
    Finish();
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& Port() const { return port_; }
  // The next line the simulator prints (a transfer's verdict, once its image is written).
  std::string NextLine() {
    char line[512] = {};
    if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
    return std::string(line, std::strcspn(line, "\n"));
  }
  // Ctrl-C: ends a device that serves on.
  void Interrupt() {
    if (pid_ > 0 && out_) ::kill(pid_, SIGINT);
  }
  // Waits for the simulator to end; its exit code and the rest of its output.
  int Finish() {
    if (!out_) return exitCode_;
    char chunk[512];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, out_)) > 0) output_.append(chunk, got);
    std::fclose(out_);
    out_ = nullptr;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string port_, output_;
  int exitCode_ = -1;
};

}  // namespace velmora::testing
