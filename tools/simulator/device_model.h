#pragma once
// What the device at the far end of the line answers, with its faults, and
// nothing else: no port, no clock, no thread. The pseudo-terminal pump
// (device_simulator.h) and the deterministic simulation (velmora-sim) drive
// the same model: the hello, each 257-byte packet, and a host that started
// over. The model says what to send back and when the transfer is over.

#include <cstddef>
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
  double seconds = 0;                // hello to the last acknowledgement (set by whoever has a clock)
};

inline constexpr std::uint8_t kDeviceHello = 0xEE, kDeviceAck = 0x80, kDeviceNak = 0xFF;
inline constexpr std::size_t kDevicePacket = 257;
inline constexpr std::uint8_t kDeviceNoise[] = {0x55, 0x00, 0xAA, 0x3C};

// What the device does after the hello or a packet.
struct DeviceStep {
  enum class Kind {
    kReply,    // send reply and wait for the next packet
    kDone,     // the transfer is over (verified or not: see the report); send reply first
    kHangUp,   // a fault: hang up the line
    kSilent,   // a fault: answer nothing more until the host lets go
    kBabble,   // a fault: stream noise instead of answering until the host lets go
  };
  Kind kind = Kind::kReply;
  std::vector<std::uint8_t> reply;
  // With kDone: one more acknowledgement that must arrive as a chunk of its
  // own (the host was sent back one step by a resend of the last packet).
  std::vector<std::uint8_t> separateReply;
};

class DeviceModel {
 public:
  explicit DeviceModel(SimulatorOptions options) : options_(options) {}

  // The noise a noisy device sends before the hello, for the host's purge.
  std::vector<std::uint8_t> Greeting() const;
  // The hello arrived: a new transfer starts.
  DeviceStep Hello();
  // One packet of kDevicePacket bytes as it arrived (a fault may damage it).
  DeviceStep Packet(std::uint8_t* packet);
  // The report of the current (or last) transfer.
  const TransferReport& Report() const { return report_; }
  std::uint32_t ExpectedPackets() const { return expectedPackets_; }
  unsigned long Transfers() const { return transfers_; }

 private:
  std::vector<std::uint8_t> Answer(std::uint8_t byte) const;
  bool FaultsAct() const { return !(options_.faultsOnce && transfers_ > 1); }
  // A fault due once this many good packets are in; kReply when none is.
  DeviceStep FaultAfterGoodPackets();
  void Verify();

  SimulatorOptions options_;
  TransferReport report_;
  unsigned long transfers_ = 0;
  unsigned long goodPacketsTotal_ = 0;
  unsigned long packetsSeen_ = 0;
  std::uint32_t expectedPackets_ = 1;
  std::uint32_t transferLength_ = 0;
  unsigned long lastResendAsked_ = ~0ul;
  std::uint32_t lastNakPacket_ = 0;
};

}  // namespace velmora::sim
