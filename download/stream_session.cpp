#include "download/stream_session.h"

#include <algorithm>

namespace velmora {

// Where the protocol writes when the caller carries the bytes itself.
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

// The protocol's positions: kept, and passed on while the download runs. A
// stopped download's late step no longer reaches the bar.
class StreamSession::Progress final : public ProgressSink {
 public:
  Progress(StreamSession& session, ProgressSink* next) : session_(session), next_(next) {}
  void SetPos(int pos) override {
    if (!session_.transfer_.PortOpen()) return;
    session_.position_ = pos;
    if (next_) next_->SetPos(pos);
  }

 private:
  StreamSession& session_;
  ProgressSink* next_;
};

StreamSession::StreamSession(const TransmitImage& image, std::uint32_t transferLength, SerialPort* wire,
                             ProgressSink* progress, std::function<void()> onDone)
    : outbox_(std::make_unique<OutboxPort>()),
      progress_(std::make_unique<Progress>(*this, progress)),
      onDone_(std::move(onDone)),
      transfer_(wire ? *wire : *outbox_, image, transferLength, *progress_, [this] { Done(); }) {}

StreamSession::~StreamSession() = default;

void StreamSession::Start(double stallTimeoutMs) {
  if (started_ || Outcome()) return;
  watchdog_.Start(stallTimeoutMs);
  transfer_.Begin();
  started_ = true;
}

void StreamSession::SendHello() {
  if (Running()) transfer_.ProtocolStep();  // the state starts at PROTO_HELLO
}

void StreamSession::Begin(double /*nowMs*/, double stallTimeoutMs) {
  Start(stallTimeoutMs);
  SendHello();
}

// The finishing step: ok, unless a stop decided first.
void StreamSession::Done() {
  int none = -1;
  if (outcome_.compare_exchange_strong(none, static_cast<int>(DownloadOutcome::kOk)) && onDone_) onDone_();
}

void StreamSession::OnChunk(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0 || !Running()) return;
  transfer_.ActOnChunk(bytes[0], count);
}

// The serial ports' readers act on the first byte of each read of what is
// queued, in reads of at most kReadChunkMax bytes. A stream's reads are cut
// elsewhere: a device's trailing noise after one answer can arrive in the
// same read as the next answer, so a read here starts at its first answer
// byte (DL_NEXT or DL_RESEND); what precedes it is the noise a serial port's
// read would have taken with the previous answer. Noise alone is counted and
// acted on as the serial ports' readers do: not at all.
void StreamSession::OnRead(const std::uint8_t* bytes, std::size_t count) {
  if (!Running()) return;
  std::size_t first = static_cast<std::size_t>(
      std::find_if(bytes, bytes + count, [](std::uint8_t byte) { return byte == DL_NEXT || byte == DL_RESEND; }) -
      bytes);
  if (first == count) first = 0;
  for (std::size_t at = first; at < count && Running(); at += kReadChunkMax) {
    OnChunk(bytes + at, std::min(kReadChunkMax, count - at));
  }
}

std::optional<StallReport> StreamSession::CheckStall(double nowMs) {
  if (!Running()) return std::nullopt;
  return watchdog_.Check(transfer_.Activity(), nowMs);
}

bool StreamSession::End(DownloadOutcome outcome) {
  int none = -1;
  const bool decided = outcome_.compare_exchange_strong(none, static_cast<int>(outcome));
  transfer_.Stop();
  outbox_->outbox.clear();
  return decided;
}

std::optional<DownloadOutcome> StreamSession::Outcome() const {
  const int outcome = outcome_;
  if (outcome < 0) return std::nullopt;
  return static_cast<DownloadOutcome>(outcome);
}

const std::vector<std::uint8_t>& StreamSession::Outbox() const { return outbox_->outbox; }

void StreamSession::ClearOutbox() { outbox_->outbox.clear(); }

}  // namespace velmora
