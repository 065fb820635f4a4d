/*
 * Plays both ends of a serial line in virtual time: the host's port on one side, the device model
 * on the other. A host write feeds the model byte by byte within the writer's own turn, and the
 * model's replies become scheduler events that later append to the shared input queue and wake
 * whoever waits. A purge makes the events still under way stale by raising a generation number,
 * while a hang-up is final for the line. Ports reach into the line's state without the mutex
 * outside their waits, relying on one thread running at a time.
 */
#include "platform/sim/sim_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/fault_points.h"
#include "platform/posix/serial_port.h"

namespace velmora::sim {

namespace {

// The wire time of one byte at 115200 bit/s, 8N1: nothing arrives sooner,
// so endless resends still move the clock.
constexpr double kByteMs = 10.0 * 1000.0 / 115200.0;

// At most 8 bytes are shown, so a 257-byte packet gives eight values and "...". Each value takes
// three characters and the terminator, which just fills the buffer.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char one[4];
  for (std::size_t i = 0; i < count && i < 8; ++i) {
    std::snprintf(one, sizeof one, "%02x ", bytes[i]);
    text += one;
  }
  if (count > 8) text += "...";
  return text;
}

}  // namespace

// The host's end of the line, one per download.
class SimPort final : public SerialPort {
 public:
  SimPort(SimLine& line, std::size_t index) : line_(line), index_(index) {}
  ~SimPort() override {
    if (open_) line_.Violate("a port was destroyed without being closed");
  }

  PortError Open(const std::string& name) override {
    if (line_.unplugged_) {
      line_.scheduler_.Note("open " + name + ": not found");
      return {PortErrorKind::kNotFound, 2, name, "cannot open", "no such device"};
    }
    // Counted over the whole line, not per port: with openFailures 2, the opens numbered 0 and 1
    // fail and the third gets through. Opens of an unplugged board return earlier and are not
    // counted.
    if (line_.opens_++ < line_.faults_.openFailures) {
      line_.scheduler_.Note("open " + name + ": busy");
      return {PortErrorKind::kBusy, 0, name, "cannot open", "in use by another program"};
    }
    if (InjectFault(FaultPoint::kSerialOpen)) {
      // Taken before the note, whose work could change errno.
      const int code = errno;
      line_.scheduler_.Note("open " + name + ": fault point fires");
      return {PortKindOfOpenError(code), code, name, "cannot open"};
    }
    line_.scheduler_.Note("open " + name);
    open_ = true;
    // Close compares against this, because the finished list also holds transfers from earlier
    // downloads.
    verifiedAtOpen_ = line_.VerifiedCount();
    ++line_.openPorts_;
    return {};
  }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override {
    if (line_.faults_.settingsFail) return {PortErrorKind::kSettings, 22, "SIM", "cannot configure"};
    if (InjectFault(FaultPoint::kSerialSettings)) {
      line_.scheduler_.Note("line settings: fault point fires");
      return {PortErrorKind::kSettings, errno, "SIM", "cannot configure"};
    }
    settingsChanged_ = true;
    return {};
  }
  void Purge() override {
    // A port that is not open must not reset a device that another port may be talking to.
    if (open_) line_.HostPurged();
  }
  void SetModemLines(ModemLines lines) override {
    line_.scheduler_.Note(std::string("lines DTR ") + (lines.dtr ? "1" : "0") + " RTS " + (lines.rts ? "1" : "0"));
    if (lines.rts) line_.Violate("RTS raised");
    lines_ = lines;
  }
  WaitResult WaitForInput() override {
    std::lock_guard<Runtime::Mutex> lock(*line_.mutex_);
    while (!cancelled_ && !line_.hungUp_ && line_.input_.empty()) line_.arrived_->Wait(*line_.mutex_);
    // A cancel wins over a hang-up, and a hang-up over input.
    if (cancelled_) return WaitResult::kCancelled;
    return line_.hungUp_ ? WaitResult::kHangup : WaitResult::kInput;
  }
  // The page's wait: until input, a hang-up, a cancel or deadlineMs.
  void WaitUntil(double deadlineMs) {
    std::lock_guard<Runtime::Mutex> lock(*line_.mutex_);
    while (!cancelled_ && !line_.hungUp_ && line_.input_.empty() && line_.scheduler_.NowMs() < deadlineMs) {
      line_.arrived_->Wait(*line_.mutex_, deadlineMs);
    }
  }
  void CancelWait() override {
    // Set before the wake, so the woken loop sees it. Nothing clears it again: from then on this
    // port reads nothing and its waits return at once.
    cancelled_ = true;
    line_.arrived_->NotifyAll();
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    if (!open_ || cancelled_) return 0;
    // A read that fails as a vanished device's does (EIO): nothing read, and
    // the line counts as gone, as the POSIX port takes it.
    if (InjectFault(FaultPoint::kSerialRead)) {
      line_.scheduler_.Note("read: fault point fires");
      line_.HangUp();
      return 0;
    }
    // With nothing queued n is 0: no trace line is written and the last read time stays as it was.
    const std::size_t n = std::min(max, line_.input_.size());
    std::copy_n(line_.input_.begin(), n, buffer);
    line_.input_.erase(line_.input_.begin(), line_.input_.begin() + static_cast<long>(n));
    if (n > 0) {
      line_.scheduler_.Note("read " + std::to_string(n) + ": " + Hex(buffer, n));
      line_.lastReadMs_ = line_.scheduler_.NowMs();
    }
    return n;
  }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    if (!open_ || line_.hungUp_) return false;
    // The host's send position counts what it tried to send, as with the
    // line's own write failures below.
    line_.CountHostPacket(bytes, count);
    if (InjectFault(FaultPoint::kSerialWrite)) {
      line_.scheduler_.Note("write " + std::to_string(count) + ": fault point fires");
      return false;
    }
    const long from = line_.faults_.writeFailsFrom;
    // The write fails whole if it would pass the limit. With the limit at 300 and 257 bytes sent,
    // the next 257 would reach 514, so none is delivered. The count still advances, so later
    // writes fail too.
    if (from >= 0 && line_.hostBytes_ + static_cast<long>(count) > from) {
      line_.scheduler_.Note("write " + std::to_string(count) + " fails");
      line_.hostBytes_ += static_cast<long>(count);
      return false;
    }
    line_.scheduler_.Note("write " + std::to_string(count) + ": " + Hex(bytes, count));
    const long hangup = line_.faults_.hangupAt;
    // The bytes before the limit still reach the device. With hangupAt 300 and 257 bytes sent, a
    // 257-byte write delivers 43 and then hangs up. The default of -1 never matches, as the count
    // starts at 0 and only grows.
    if (hangup >= line_.hostBytes_ && hangup < line_.hostBytes_ + static_cast<long>(count)) {
      line_.FromHost(bytes, static_cast<std::size_t>(hangup - line_.hostBytes_));
      line_.hostBytes_ += static_cast<long>(count);
      line_.HangUp();
      return false;
    }
    line_.hostBytes_ += static_cast<long>(count);
    // Bytes queue behind those still on the wire; 257 of them take about 22.3 ms. This must
    // precede FromHost, since the reply it triggers is timed from here.
    line_.hostWireUntilMs_ = std::max(line_.hostWireUntilMs_, line_.scheduler_.NowMs()) + count * kByteMs;
    line_.FromHost(bytes, count);
    return true;
  }
  void Close() override {
    cancelled_ = true;
    if (!open_) return;
    if (lines_.dtr) line_.Violate("the port closed with DTR high");
    line_.scheduler_.Note(settingsChanged_ ? "close (line settings restored)" : "close");
    // Searching from position 0 tests for a prefix, so "reader#4" matches. The count must have
    // grown since this port opened.
    if (!line_.hungUp_ && line_.VerifiedCount() > verifiedAtOpen_ &&
        line_.scheduler_.CurrentName().rfind("reader", 0) == 0) {
      line_.releasedOnFinish_[index_] = true;
    }
    open_ = false;
    --line_.openPorts_;
    line_.arrived_->NotifyAll();
  }

 private:
  SimLine& line_;
  const std::size_t index_;
  std::size_t verifiedAtOpen_ = 0;
  bool open_ = false;
  bool cancelled_ = false;
  bool settingsChanged_ = false;
  ModemLines lines_{false, false};
};

SimLine::SimLine(Scheduler& scheduler, const SimulatorOptions& device, const LineFaults& faults)
    : scheduler_(scheduler),
      model_(device),
      faults_(faults),
      mutex_(scheduler.MakeMutex("line")),
      arrived_(scheduler.MakeSignal("line input")) {}

SimLine::~SimLine() = default;

// A packet equal to the last one is a resend and is not counted: hello, A, A, B gives 2 packets.
// The hello also forgets the last packet, so a new download may begin with the same bytes.
void SimLine::CountHostPacket(const std::uint8_t* bytes, std::size_t count) {
  if (count == 1 && bytes[0] == kDeviceHello) {
    hostPackets_ = 0;
    lastPacket_.clear();
  } else if (count == kDevicePacket && !std::equal(bytes, bytes + count, lastPacket_.begin(), lastPacket_.end())) {
    ++hostPackets_;
    lastPacket_.assign(bytes, bytes + count);
  }
}

// stop is a reference so that a change made during the wait is seen; it must be set before Poke
// wakes the loop.
void SimLine::WaitUntil(double deadlineMs, const bool& stop) {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  while (!stop && !hungUp_ && input_.empty() && scheduler_.NowMs() < deadlineMs) arrived_->Wait(*mutex_, deadlineMs);
}

std::unique_ptr<SerialPort> SimLine::MakePort() {
  // The entry is added first, so the port's index is the new size less one.
  releasedOnFinish_.push_back(false);
  return std::make_unique<SimPort>(*this, releasedOnFinish_.size() - 1);
}

std::size_t SimLine::VerifiedCount() const {
  return static_cast<std::size_t>(
      std::count_if(finished_.begin(), finished_.end(), [](const TransferReport& r) { return r.verified; }));
}

void SimLine::Violate(const std::string& what) {
  scheduler_.Note("VIOLATION: " + what);
  // The first violation is kept; later ones show only in the trace.
  if (violation_.empty()) violation_ = what;
}

void SimLine::FromHost(const std::uint8_t* bytes, std::size_t count) {
  // The hang-up is tested for each byte because Act can hang up halfway through a write.
  for (std::size_t i = 0; i < count && !hungUp_; ++i) {
    switch (state_) {
      case DeviceState::kWaitHello:
        if (bytes[i] != kDeviceHello) break;
        // Set before Act, which may itself move the device to another state.
        state_ = DeviceState::kReceiving;
        packet_.clear();
        Act(model_.Hello());
        break;
      case DeviceState::kReceiving:
        packet_.push_back(bytes[i]);
        // A partial packet waits here across writes: after 43 bytes, the next 214 complete it.
        if (packet_.size() < kDevicePacket) break;
        Act(model_.Packet(packet_.data()));
        packet_.clear();
        break;
      case DeviceState::kIgnoring:
        break;
    }
  }
}

void SimLine::Act(const DeviceStep& step) {
  switch (step.kind) {
    case DeviceStep::Kind::kReply:
      Send(step.reply);
      break;
    case DeviceStep::Kind::kDone:
      scheduler_.Note("device: " + model_.Report().verdict);
      // Recorded when the device finishes, before its last reply has reached the host.
      finished_.push_back(model_.Report());
      Send(step.reply, faults_.finishDelayMs);
      if (!step.separateReply.empty()) Send(step.separateReply, 20);
      // Ready for another hello, so one line serves several downloads.
      state_ = DeviceState::kWaitHello;
      break;
    case DeviceStep::Kind::kHangUp:
      scheduler_.Note("device: " + model_.Report().verdict);
      HangUp();
      break;
    case DeviceStep::Kind::kSilent:
      scheduler_.Note("device: " + model_.Report().verdict);
      state_ = DeviceState::kIgnoring;
      break;
    case DeviceStep::Kind::kBabble:
      scheduler_.Note("device: " + model_.Report().verdict);
      state_ = DeviceState::kIgnoring;
      // 6000 rounds of 10 ms make the minute.
      Babble(generation_, 6000);
      break;
  }
}

// A reply reaches the host in pieces, each after a delay the seed draws;
// the pieces keep their order.
void SimLine::Send(const std::vector<std::uint8_t>& bytes, double extraDelayMs) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    // Drawn afresh for each piece: with maxPieces 3 it is 1 to 3, and 1 sends all that is left.
    // Otherwise the size is at least 1, so the loop always advances.
    const std::size_t pieces = 1 + scheduler_.Draw(faults_.maxPieces);
    std::size_t size = pieces <= 1 ? left : std::max<std::size_t>(1, 1 + scheduler_.Draw(left));
    // A doubled acknowledgement stays in one piece: split, the host would
    // take the second for the next packet's, and no host can tell them
    // apart (the wire protocol's limit, not the host's).
    if (at == 0 && size == 1 && left >= 2 && bytes[0] == kDeviceAck && bytes[1] == kDeviceAck) size = 2;
    // Drawn in microseconds; a maximum of 2 ms gives 0 to 2000, the added 1 letting the maximum
    // itself occur.
    const double delay = extraDelayMs + static_cast<double>(scheduler_.Draw(
                                            static_cast<std::uint64_t>(faults_.maxDelayMs * 1000) + 1)) / 1000.0;
    const double wire = std::max(hostWireUntilMs_, scheduler_.NowMs()) + static_cast<double>(size) * kByteMs;
    // A reply the device sends a while after the last (the extra 0x80) keeps
    // that gap on the wire too: the host reads it as a chunk of its own.
    lastArrivalMs_ = std::max(lastArrivalMs_ + extraDelayMs, wire + delay);
    // Rounds up to the next frame: with 16 ms frames, 61.1 becomes 64 and 80 stays 80. Rounding up
    // cannot reorder the pieces.
    if (faults_.latencyMs > 0) lastArrivalMs_ = std::ceil(lastArrivalMs_ / faults_.latencyMs) * faults_.latencyMs;
    std::vector<std::uint8_t> piece(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    const std::uint64_t generation = generation_;
    // The piece is captured by value because the reply may be gone when the event runs. The line
    // itself must outlive its pending events.
    scheduler_.At(lastArrivalMs_, [this, piece, generation] {
      if (generation != generation_ || hungUp_) return;
      scheduler_.Note("arrives " + std::to_string(piece.size()) + ": " + Hex(piece.data(), piece.size()));
      input_.insert(input_.end(), piece.begin(), piece.end());
      arrived_->NotifyAll();
    });
    at += size;
  }
}

// Noise every 10 ms until the host purges or a minute has passed.
void SimLine::Babble(std::uint64_t generation, int left) {
  if (left <= 0) return;
  scheduler_.At(scheduler_.NowMs() + 10, [this, generation, left] {
    if (generation != generation_ || hungUp_) return;
    input_.insert(input_.end(), std::begin(kDeviceNoise), std::end(kDeviceNoise));
    arrived_->NotifyAll();
    Babble(generation, left - 1);
  });
}

// The host purged: bytes on the way and queued are gone, and the device,
// as the pump does on a pseudo-terminal, takes it for a host that starts over.
void SimLine::HostPurged() {
  // This also ends a running babble, whose next event finds the old number.
  ++generation_;
  input_.clear();
  if (!hungUp_) state_ = DeviceState::kWaitHello;
}

void SimLine::Unplug() {
  scheduler_.Note("the board is unplugged");
  // Recorded even after a hang-up, since only this flag makes later opens fail.
  unplugged_ = true;
  if (!hungUp_) HangUp();
}

void SimLine::HangUp() {
  scheduler_.Note("the line hangs up");
  // Set before the wake so waiting loops see it. Unread bytes are lost.
  hungUp_ = true;
  input_.clear();
  arrived_->NotifyAll();
}

}  // namespace velmora::sim
