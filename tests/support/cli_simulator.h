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

#include "tests/support/background_command.h"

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

// velmora-cli simulate in the background; the first line it prints is its
// port. Every wait on it has the fail-safe bound of a background command.
class Simulator {
 public:
  explicit Simulator(const std::string& options, const std::string& cli = VELMORA_CLI_PATH)
      : command_(cli + " simulate " + options + " 2>/dev/null") {
    if (const auto port = command_.NextLine()) port_ = *port;
  }
  ~Simulator() {
    if (!port_.empty()) Interrupt();
    Finish();
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& Port() const { return port_; }
  // The next line the simulator prints (a transfer's verdict, once its image is written).
  std::string NextLine() { return command_.NextLine().value_or(""); }
  // Waits until the simulator has printed text (a transfer's verdict, a note).
  ::testing::AssertionResult WaitForOutput(const std::string& text) { return command_.WaitForOutput(text); }
  // Ctrl-C: ends a device that serves on.
  void Interrupt() {
    if (!finished_) command_.Signal(SIGINT);
  }
  // Waits for the simulator to end; its exit code and the rest of its output.
  int Finish() {
    if (!finished_) {
      exitCode_ = command_.Finish().exitCode;
      output_ = command_.Rest();
      finished_ = true;
    }
    return exitCode_;
  }
  const std::string& Output() const { return output_; }

 private:
  BackgroundCommand command_;
  std::string port_, output_;
  bool finished_ = false;
  int exitCode_ = -1;
};

}  // namespace velmora::testing
