#pragma once
// The pseudo-terminal pump of the device at the far end of the line, for
// people without a board, the demo and the tests: it carries bytes between
// a line and the device model (device_model.h), which waits for the hello,
// acknowledges, checks each packet's sum (0x80 good, 0xFF resend), and once
// the image is in checks the header's magic, length and check value, with
// the faults asked for. The pump adds what needs a line and a clock: pacing,
// a host that stops mid-packet, purges, hang-ups and waiting for the host.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/device_model.h"

namespace velmora::sim {

class DeviceSimulator {
 public:
  // line: the device's end (a pseudo-terminal master or a serial port), owned.
  // hostEnd: the simulator's own handle on the host's end (a pseudo-terminal
  // slave), kept open between transfers when serving; -1 for none.
  DeviceSimulator(int line, int hostEnd, SimulatorOptions options);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // Serves one transfer: waits for the hello, receives the image and, unless
  // serving, waits for the host to let go of the line. Returns early, without
  // a verdict, when Stop is called.
  TransferReport RunTransfer();
  // Ends RunTransfer from another thread.
  void Stop();
  bool Stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Got { kBytes, kStopped, kHostGone, kStalled, kHostPurged };
  // firstArrival, when given, is set to the time the first of the bytes arrived.
  Got ReadExact(std::uint8_t* buffer, std::size_t count, bool stallTimeout, Clock::time_point* firstArrival = nullptr);
  bool WaitForHello();
  enum class Next { kDone, kHelloAgain, kHostStartedOver };
  TransferReport ReceiveAfterHello(Next& next);
  void Reply(std::uint8_t byte);
  // Drains what the host sends until it closes the line; with babble, sends
  // noise meanwhile, as a device at the wrong baud rate would.
  void WaitForHostToLetGo(bool babble = false);
  void HangUp();
  // Carries out a fault the model chose; false when the step is no fault.
  bool CarryOutFault(const DeviceStep& step);
  bool HostStartedOver();
  void Send(const std::vector<std::uint8_t>& bytes);

  int line_;
  int hostEnd_;
  int wakeFd_;
  SimulatorOptions options_;
  DeviceModel model_;
  std::atomic<bool> stopped_{false};
  bool packetMode_ = false;  // the line reports the host's purges (pseudo-terminals)
  std::vector<std::uint8_t> pending_;  // read while looking for a purge, not yet consumed
};

// Opens a pseudo-terminal pair in raw mode: the device's end and the host's path.
struct PseudoTerminal {
  int master = -1;
  int slave = -1;
  std::string path;
  std::string error;  // set when it could not be made
};
PseudoTerminal OpenPseudoTerminal();

}  // namespace velmora::sim
