#pragma once
// One download's policy, the same under every front end: the block protocol
// on what the device sent, the bar's position, the modem lines, the stall
// rule and how the download ended. Callers carry bytes, time and commands to
// it and act on what it says: the window's and the production line's
// download control feed it from their reader thread and write to the port
// it is given; the web page reads and writes Web Serial itself and takes
// what to write from the outbox. The session reads no clock and starts no
// thread.
//
// Its life: made when the port is open (the lines idle); Start (the lines up
// for the transfer) and SendHello, or Begin for both; OnChunk per read of a
// serial port, or OnRead per read of a stream, until it has an outcome; End
// with an outcome from outside (the lines idle again). The first outcome
// counts; the protocol decides ok itself.
//
// Threads: one thread feeds bytes (the reader); any other may End it, ask
// Stalled, Lines or Position. A step that runs while End comes in finishes
// on its own (StepBusy), and nothing more is sent once End returned.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "download/download_outcome.h"
#include "download/download_rules.h"
#include "download/protocol.h"
#include "download/serial_port.h"
#include "download/stall_watchdog.h"
#include "image/transmit_image.h"

namespace velmora {

class StreamSession {
 public:
  // image holds the loaded transmit image and outlives the session. wire:
  // where the protocol's bytes are written, outliving the session; null:
  // the outbox. progress: told each position the bar takes while the
  // download runs; may be null. onDone runs once the device acknowledged
  // the last packet, inside that step, on the thread that fed the bytes.
  StreamSession(const TransmitImage& image, std::uint32_t transferLength, SerialPort* wire = nullptr,
                ProgressSink* progress = nullptr, std::function<void()> onDone = {});
  ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // The port is open and the transfer may run: the lines go to
  // kLinesDownloading. A stallTimeoutMs of 0 or less never stalls.
  void Start(double stallTimeoutMs);
  // The hello, the first step of the protocol (after the reader's purge).
  void SendHello();
  // Start and SendHello at once (nowMs is not needed: the stall time-out
  // runs from the first look).
  void Begin(double nowMs, double stallTimeoutMs);

  // One read of a serial port: the protocol acts on its first byte.
  void OnChunk(const std::uint8_t* bytes, std::size_t count);
  // One read of a byte stream (see the .cpp for how it is cut into chunks).
  void OnRead(const std::uint8_t* bytes, std::size_t count);

  // Whether the device acknowledged no packet for longer than the time-out by
  // nowMs, with what it did meanwhile. Asked a few times a second, not per
  // packet; from one thread at a time.
  std::optional<StallReport> CheckStall(double nowMs);
  bool Stalled(double nowMs) { return CheckStall(nowMs).has_value(); }

  // Ends the session with outcome unless it has one: no step acts any more,
  // nothing more is sent, the lines go idle. True when this call decided it.
  bool End(DownloadOutcome outcome);

  // What the protocol wrote since the last ClearOutbox (without a wire).
  const std::vector<std::uint8_t>& Outbox() const;
  void ClearOutbox();

  // Started and without an outcome: the reader goes on.
  bool Running() const { return started_ && !Outcome(); }
  bool Finished() const { return Outcome() == DownloadOutcome::kOk; }
  bool StepBusy() const { return transfer_.ProtoBusy(); }
  std::optional<DownloadOutcome> Outcome() const;
  // The bar's position, as the window's bar was last set.
  int Position() const { return position_; }
  ModemLines Lines() const { return Running() ? kLinesDownloading : kLinesIdle; }
  TransferActivity Activity() const { return transfer_.Activity(); }
  std::uint32_t TransferLengthBytes() const { return transfer_.TransferLengthBytes(); }

 private:
  class OutboxPort;
  class Progress;

  void Done();

  std::unique_ptr<OutboxPort> outbox_;
  std::unique_ptr<Progress> progress_;
  std::function<void()> onDone_;
  Transfer transfer_;
  StallWatchdog watchdog_;
  std::atomic<bool> started_{false};
  std::atomic<int> outcome_{-1};  // a DownloadOutcome once decided
  std::atomic<int> position_{0};
};

}  // namespace velmora
