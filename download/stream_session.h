#pragma once
// One download over a byte stream that its caller carries: the caller opens
// the port, reads from it and writes to it (the web page does so through Web
// Serial); the session runs the block protocol on what was read, collects
// what to write, and says where the bar stands, which modem lines to set and
// whether the device has stalled. The caller hands in the time, so the
// session reads no clock.
//
// Its life: made when the port is open (the lines idle), Begin (the hello to
// send, DTR up), OnRead per read until Finished or the caller gives up, End
// with the outcome (the lines idle again).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "download/download_rules.h"
#include "download/protocol.h"
#include "download/serial_port.h"
#include "download/stall_watchdog.h"
#include "image/transmit_image.h"

namespace velmora {

// How a session ended. The page names them through SessionOutcomeName.
enum class SessionOutcome : int {
  kDone,     // the device acknowledged the last packet
  kStopped,  // STOP, before or during the transfer
  kLost,     // the port closed or the device vanished
  kStalled,  // no packet acknowledged for the time-out
};
inline constexpr int kSessionOutcomeCount = 4;
const char* SessionOutcomeName(SessionOutcome outcome);


class StreamSession {
 public:
  // image holds the loaded transmit image and outlives the session.
  StreamSession(const TransmitImage& image, std::uint32_t transferLength);
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Starts the protocol at nowMs: the hello waits in the outbox and the lines
  // go to kLinesDownloading. A stallTimeoutMs of 0 or less never stalls.
  void Begin(double nowMs, double stallTimeoutMs);
  // Acts on one read of count bytes from the device (see the .cpp for how a
  // read is cut into the chunks the protocol acts on).
  void OnRead(const std::uint8_t* bytes, std::size_t count);
  // Whether the device has acknowledged no packet for the time-out by nowMs.
  // Asked a few times a second, not per packet.
  bool Stalled(double nowMs);
  // Ends the session: no step acts any more, nothing more is sent, the lines
  // go idle. The first outcome counts.
  void End(SessionOutcome outcome);

  // What the protocol wrote since the last ClearOutbox, to be sent in order.
  const std::vector<std::uint8_t>& Outbox() const;
  void ClearOutbox();

  bool Finished() const { return finished_; }
  // The bar's position, as the window's bar is set.
  int Position() const;
  ModemLines Lines() const;
  std::optional<SessionOutcome> Outcome() const { return outcome_; }

 private:
  class OutboxPort;
  class Progress;

  const TransmitImage& image_;
  const std::uint32_t transferLength_;
  std::unique_ptr<OutboxPort> port_;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<Transfer> transfer_;  // from Begin on
  StallWatchdog watchdog_;
  bool finished_ = false;
  std::optional<SessionOutcome> outcome_;
};

}  // namespace velmora
