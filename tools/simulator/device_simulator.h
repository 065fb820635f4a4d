#pragma once
// A device at the far end of the line, for people without a board, the demo
// and the tests. It waits for the hello, acknowledges, checks each packet's
// sum (0x80 good, 0xFF resend), and once the image is in checks the header's
// magic, length and check value. Faults can be injected on purpose.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::sim {

struct SimulatorOptions {
  unsigned resendEvery = 0;   // ask for every Nth good packet again, once
  unsigned corruptEvery = 0;  // damage every Nth packet as it arrives (its sum then fails)
  bool noise = false;         // send noise bytes before the hello and after acknowledgements
  bool doubleAck = false;     // acknowledge with two 0x80 in one write
  long silentAfter = -1;      // stop answering after this many good packets (0: not even the hello)
  long hangupAfter = -1;      // hang up the line after this many good packets (0: right after the hello)
  long nakAfter = -1;         // after this many good packets, ask for every packet again, forever
  long noiseAfter = -1;       // after this many good packets, stream noise instead of answering
  long baud = 0;              // pace reading to the wire time of 8N1 at this rate; 0: unpaced
  bool serve = false;         // keep serving transfers one after another
  bool faultsOnce = false;    // the faults act on the first transfer only (with serve: a retry then succeeds)
};

struct TransferReport {
  bool verified = false;
  std::string verdict;               // one line for a person
  std::vector<std::uint8_t> image;   // the transfer length's bytes as received
  std::uint32_t packets = 0;         // good packets
  std::uint32_t resendsAsked = 0;    // 0xFF answers
  double seconds = 0;                // hello to the last acknowledgement
};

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
  bool StopsForAFault(TransferReport& report);
  bool HostStartedOver();

  int line_;
  int hostEnd_;
  int wakeFd_;
  SimulatorOptions options_;
  std::atomic<bool> stopped_{false};
  unsigned long transfers_ = 0;  // hellos answered so far
  bool packetMode_ = false;  // the line reports the host's purges (pseudo-terminals)
  unsigned long goodPacketsTotal_ = 0;
  unsigned long packetsSeen_ = 0;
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
