#include "download/stream_session.h"

#include <algorithm>


namespace velmora {

// The protocol's port: its writes go to the outbox. Nothing else is needed,
// since the caller opens, configures and reads the real port itself.
class StreamSession::OutboxPort final : public SerialPort {
 public:
  PortError Open(const std::string&) override { return {}; }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override { return {}; }
  void Purge() override {}
  void SetModemLines(ModemLines) override {}
  WaitResult WaitForInput() override { return WaitResult::kCancelled; }
  void CancelWait() override {}
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    outbox.insert(outbox.end(), bytes, bytes + count);
    return true;
  }
  void Close() override {}

  std::vector<std::uint8_t> outbox;
};

class StreamSession::Progress final : public ProgressSink {
 public:
  void SetPos(int pos) override { position = pos; }
  int position = 0;
};

const char* SessionOutcomeName(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::kDone: return "done";
    case SessionOutcome::kStopped: return "stopped";
    case SessionOutcome::kLost: return "lost";
    case SessionOutcome::kStalled: return "stalled";
  }
  return "";
}

StreamSession::StreamSession(const TransmitImage& image, std::uint32_t transferLength)
    : image_(image),
      transferLength_(transferLength),
      port_(std::make_unique<OutboxPort>()),
      progress_(std::make_unique<Progress>()) {}

StreamSession::~StreamSession() = default;

void StreamSession::Begin(double nowMs, double stallTimeoutMs) {
  if (transfer_ || outcome_) return;
  transfer_ = std::make_unique<Transfer>(*port_, image_, transferLength_, *progress_, [this] { finished_ = true; });
  transfer_->Begin();
  transfer_->ProtocolStep();  // the hello
  watchdog_.Start(nowMs, stallTimeoutMs);
}

// The programs act on the first byte of each read of what is queued, in
// reads of at most kReadChunkMax bytes. A stream's reads are cut elsewhere: a
// device's trailing noise after one answer can arrive in the same read as the
// next answer, so a read here starts at its first answer byte (DL_NEXT or
// DL_RESEND); what precedes it is the noise a serial port's read would have
// taken with the previous answer. Noise alone is counted and acted on as the
// programs do: not at all.
void StreamSession::OnRead(const std::uint8_t* bytes, std::size_t count) {
  if (!transfer_ || outcome_) return;
  std::size_t first = static_cast<std::size_t>(
      std::find_if(bytes, bytes + count, [](std::uint8_t byte) { return byte == DL_NEXT || byte == DL_RESEND; }) -
      bytes);
  if (first == count) first = 0;
  for (std::size_t at = first; at < count && !finished_; at += kReadChunkMax) {
    transfer_->ActOnChunk(bytes[at], std::min(kReadChunkMax, count - at));
  }
}

bool StreamSession::Stalled(double nowMs) {
  if (!transfer_ || outcome_ || finished_) return false;
  return watchdog_.Stalled(transfer_->Activity().sendPos, nowMs);
}

void StreamSession::End(SessionOutcome outcome) {
  if (outcome_) return;
  outcome_ = outcome;
  if (transfer_) transfer_->Stop();
  port_->outbox.clear();
}

const std::vector<std::uint8_t>& StreamSession::Outbox() const { return port_->outbox; }

void StreamSession::ClearOutbox() { port_->outbox.clear(); }

int StreamSession::Position() const { return progress_->position; }

ModemLines StreamSession::Lines() const {
  return transfer_ && !outcome_ ? kLinesDownloading : kLinesIdle;
}

}  // namespace velmora
