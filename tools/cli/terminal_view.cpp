#include "tools/cli/terminal_view.h"

#include <cerrno>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

namespace velmora::cli {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kBarWidth = 30;
}  // namespace

TerminalView::TerminalView(int selectedPort, std::uint32_t transferLength)
    : selectedPort_(selectedPort),
      transferLength_(transferLength),
      terminal_(isatty(fileno(stdout)) != 0) {}

TerminalView::~TerminalView() = default;

void TerminalView::ShowMessage(const Message& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(message);
}

void TerminalView::DownloadEnded(DownloadEnd how) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!end_) end_ = how;
  }
  WakeWaiter();
}

void TerminalView::WakeWaiter() { ended_.Raise(); }

void TerminalView::ShowBar() {
  std::lock_guard<std::mutex> lock(mutex_);
  showBar_ = true;
  if (drawn_) return;  // the reader already drew its first packet
  started_ = Clock::now();
  drawn_ = true;
  lastStep_ = 0;
  Draw(0, false);
}

bool TerminalView::OutputClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputClosed_;
}

std::optional<DownloadEnd> TerminalView::WaitForEnd(Clock::time_point deadline, const InterruptSignals& stop) {
  auto timeout = std::chrono::milliseconds(-1);
  if (deadline != Clock::time_point::max()) {
    timeout = std::max(std::chrono::milliseconds(0),
                       std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  WaitForWakeupOrInterrupt(ended_, stop, timeout);
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

std::optional<DownloadEnd> TerminalView::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

std::vector<Message> TerminalView::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

int TerminalView::SetProgressPos(int pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int previous = lastPos_;
  lastPos_ = pos;
  // The bar shows the image bytes sent; the finish's 4T/3 and the reset to 0
  // are not drawn. It is redrawn per step of progress (a percent on a
  // terminal, ten percent in a log), not per packet, and the clock is read
  // only then: this runs on the reader thread before every packet.
  const std::uint32_t sent = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(pos, 0)), transferLength_);
  if (!showBar_ || (sent <= highest_ && drawn_)) return previous;
  highest_ = sent;
  const int steps = terminal_ ? 100 : 10;
  const int step = transferLength_ > 0 ? static_cast<int>(std::uint64_t{sent} * steps / transferLength_) : steps;
  if (drawn_ && step == lastStep_) return previous;
  const auto now = Clock::now();
  if (!drawn_) started_ = now;
  if (sent == transferLength_) finished_ = now;
  lastStep_ = step;
  drawn_ = true;
  Draw(sent, false);
  return previous;
}

void TerminalView::Draw(std::uint32_t sent, bool final) {
  const double total = transferLength_ > 0 ? transferLength_ : 1;
  const double fraction = sent / total;
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  const double rate = seconds > 0 ? sent / seconds : 0;
  const double left = rate > 0 ? (total - sent) / rate : 0;
  char eta[32] = "--:--";  // nothing sent yet: no rate to tell the time left from
  if (sent > 0 && rate > 0) {
    std::snprintf(eta, sizeof eta, "%d:%02d", static_cast<int>(left) / 60, static_cast<int>(left) % 60);
  }
  if (terminal_) {
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::printf("\r[%s%s] %3d%%  %u/%u bytes  %.1f KB/s  ETA %s ", std::string(filled, '#').c_str(),
                std::string(kBarWidth - filled, '.').c_str(), static_cast<int>(fraction * 100), sent,
                transferLength_, rate / 1000, eta);
    if (final) std::printf("\n");
  } else {
    std::printf("progress: %3d%%  %u/%u bytes  %.1f KB/s  ETA %s\n", static_cast<int>(fraction * 100), sent,
                transferLength_, rate / 1000, eta);
  }
  // With SIGPIPE ignored, a reader of the output that went away (such as
  // head) shows as a failed write: the run stops the way Ctrl-C stops it.
  if (std::fflush(stdout) != 0 && !outputClosed_) {
    outputClosed_ = true;
    WakeWaiter();
  }
}

void TerminalView::PrintSummary() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_ && terminal_) Draw(highest_, true);
  const double seconds = std::chrono::duration<double>(finished_ - started_).count();
  std::printf("done: %u bytes sent in %.2f s (%.0f bytes/s)\n", transferLength_, seconds,
              seconds > 0 ? transferLength_ / seconds : 0.0);
}

}  // namespace velmora::cli
