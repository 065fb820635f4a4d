#pragma once
// The simulation's serial line: the device model at the far end, the wire
// between (each reply cut into pieces that arrive after delays the seed
// draws, so the host's reads see any chunking) and the host's ports over it,
// with the faults a scenario asks for. Only WaitForInput blocks (on the
// scheduler); everything else acts at once, as the one running thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "download/serial_port.h"
#include "platform/sim/scheduler.h"
#include "tools/simulator/device_model.h"

namespace velmora::sim {

struct LineFaults {
  int openFailures = 0;         // the first opens fail (busy)
  bool settingsFail = false;    // the line settings are refused
  long writeFailsFrom = -1;     // host bytes from this count on are not delivered and the write fails
  long hangupAt = -1;           // the line hangs up once the host wrote this many bytes
  double maxDelayMs = 2;        // a reply's pieces arrive within this after the write
  unsigned maxPieces = 1;       // a reply is cut into up to this many pieces
  // Bytes reach the host in frames this far apart (a USB adapter's latency
  // timer), so replies often arrive at the very moment the host looks at the
  // clock; 0: as they come.
  double latencyMs = 0;
  // The device checks the whole image for this long before its last
  // acknowledgement (a slow flash's verify).
  double finishDelayMs = 0;
};

class SimLine {
 public:
  SimLine(Scheduler& scheduler, const SimulatorOptions& device, const LineFaults& faults);
  ~SimLine();

  // A closed port on this line (one per download, as the programs make them).
  std::unique_ptr<SerialPort> MakePort();

  // What the device has: every transfer it finished, verified or not.
  const std::vector<TransferReport>& Finished() const { return finished_; }
  // For each port made on this line, in order: whether the download's own
  // finishing step released it (closed on its reader thread, after the device
  // took the whole image, with the line still up): that download ended done.
  const std::vector<bool>& ReleasedOnFinish() const { return releasedOnFinish_; }
  // Facts the checks need.
  bool HungUp() const { return hungUp_; }
  // When the host last read a byte.
  double LastReadMs() const { return lastReadMs_; }
  int OpenPorts() const { return openPorts_; }
  std::string Violation() const { return violation_; }
  // The page's wait: until input, a hang-up, stop or deadlineMs.
  void WaitUntil(double deadlineMs, const bool& stop);
  // The board is pulled out: the line hangs up and the port opens no more.
  void Unplug();
  bool Unplugged() const { return unplugged_; }
  // Wakes such a wait (the page's STOP).
  void Poke() { arrived_->NotifyAll(); }
  // The image bytes the host put into packets in its current download, as
  // the wire shows them: one packet more for each 257-byte write that is not
  // the last one again; the hello starts at 0.
  std::uint32_t HostSendPos() const { return hostPackets_ * 256u; }
  friend class SimPort;

 private:
  enum class DeviceState { kWaitHello, kReceiving, kIgnoring };
  void FromHost(const std::uint8_t* bytes, std::size_t count);
  void CountHostPacket(const std::uint8_t* bytes, std::size_t count);
  void Act(const DeviceStep& step);
  void Send(const std::vector<std::uint8_t>& bytes, double extraDelayMs = 0);
  void Babble(std::uint64_t generation, int left);
  void HostPurged();
  void HangUp();
  void Violate(const std::string& what);
  std::size_t VerifiedCount() const;

  Scheduler& scheduler_;
  DeviceModel model_;
  LineFaults faults_;
  std::unique_ptr<Runtime::Mutex> mutex_;
  std::unique_ptr<Runtime::Signal> arrived_;
  std::deque<std::uint8_t> input_;  // arrived at the host's end, not read yet
  std::uint64_t generation_ = 0;    // one more at every purge: bytes on the way are dropped
  double lastArrivalMs_ = 0;        // pieces arrive in order
  double hostWireUntilMs_ = 0;      // the host's bytes are on the wire until then
  DeviceState state_ = DeviceState::kWaitHello;
  std::vector<std::uint8_t> packet_;
  long hostBytes_ = 0;
  std::uint32_t hostPackets_ = 0;
  std::vector<std::uint8_t> lastPacket_;
  bool hungUp_ = false;
  bool unplugged_ = false;
  double lastReadMs_ = -1;
  int opens_ = 0;
  int openPorts_ = 0;
  std::vector<TransferReport> finished_;
  std::vector<bool> releasedOnFinish_;
  std::string violation_;
};

}  // namespace velmora::sim
