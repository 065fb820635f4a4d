#pragma once
// The block transfer protocol: lock-step and driven by single bytes from the
// device. The host sends the hello byte, then one 257-byte packet (256 image
// bytes and their 8-bit sum) for each DL_NEXT and the same packet again for
// each DL_RESEND. No timer, no time-out, no retry limit.
//
// A Transfer holds one download's protocol state. It is shared by the
// download control and the one reader thread that runs the steps; a stopped
// download's state is never reused, so a reader that is still finishing an
// old step cannot touch a later download.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "download/serial_port.h"
#include "image/transmit_image.h"

namespace velmora {

enum ProtoState : int {
  PROTO_HELLO = 0,
  PROTO_SEND = 2,
  PROTO_RESEND = 3,
  PROTO_FINISH = 4,
  PROTO_DONE = 5,
};

inline constexpr std::uint8_t DL_HELLO = 0xEE;
inline constexpr std::uint8_t DL_NEXT = 0x80;
inline constexpr std::uint8_t DL_RESEND = 0xFF;

inline constexpr std::size_t kBlockDataSize = 256;
inline constexpr std::size_t kPacketSize = kBlockDataSize + 1;
inline constexpr std::size_t kReadChunkMax = 255;

// Where the protocol reports progress: the bytes sent before each packet,
// then T and 4T/3 at the finish. Called on the reader thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetPos(int pos) = 0;
};

// What a download has seen so far, for watchdogs that tell silence, noise
// and endless resends apart. Counts, so that the per-packet path reads no clock.
struct TransferActivity {
  std::uint32_t sendPos = 0;        // image bytes put into packets: grows with each acknowledged packet
  std::uint64_t bytesReceived = 0;  // every byte read from the device
  std::uint64_t resendsAsked = 0;   // DL_RESEND acted on
  std::string linkNote;             // what the port held back that is not data (SerialPort::LinkNote)
};

class Transfer {
 public:
  // image holds at least T bytes and is zero from T up to the next multiple of
  // 256; T is clamped to the image buffer. onFinished runs inside the
  // finishing step, on the reader thread, once the port flag is cleared.
  Transfer(SerialPort& port, const TransmitImage& image, std::uint32_t transferLength, ProgressSink& progress,
           std::function<void()> onFinished);

  // One protocol step for the current state; does nothing once the port flag is clear.
  void ProtocolStep();
  // Acts on the first byte of a chunk of length bytes read from the device.
  void ActOnChunk(std::uint8_t firstByte, std::size_t length = 1);
  TransferActivity Activity() const;

  std::uint32_t TransferLengthBytes() const { return m_nTransferLength; }

  // The port is open and the reader may run: called before the reader starts.
  void Begin() { m_bPortOpen = 1; }
  // Stops the transfer: no step acts any more, and the state is back at the hello.
  void Stop();
  bool PortOpen() const { return m_bPortOpen != 0; }
  bool ProtoBusy() const { return m_bProtoBusy != 0; }
  int ProtoState() const { return m_nProtoState; }

 private:
  void SendNextPacket();
  void Finish();

  SerialPort& m_port;
  const TransmitImage& m_image;
  const std::uint32_t m_nTransferLength;
  ProgressSink& m_progress;
  std::function<void()> m_onFinished;
  std::atomic<int> m_bPortOpen{0};  // the reader runs and steps act while 1
  std::atomic<int> m_nProtoState{PROTO_HELLO};
  std::atomic<int> m_bSynced{0};     // the first DL_NEXT after the hello was acted on
  std::atomic<int> m_bProtoBusy{0};  // a step is running
  std::atomic<std::uint32_t> m_nSendPos{0};  // image bytes put into packets; a multiple of 256
  std::array<std::uint8_t, kPacketSize> m_blockBuffer{};  // the last packet sent, for resends
  std::atomic<std::uint64_t> m_nBytesReceived{0};
  std::atomic<std::uint64_t> m_nResendsAsked{0};
};

}  // namespace velmora
