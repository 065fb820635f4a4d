#pragma once
// The download control's view on a terminal: a progress bar with percent,
// bytes, rate and time left (plain periodic lines when output is not a
// terminal), message boxes kept for the caller, and the end of the download
// for the main thread, which waits for it beside Ctrl-C in one wait. No thread
// of its own: an idle extra thread measurably slows the reader's wake-ups.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/download_view.h"
#include "tools/cli/interrupt_signals.h"

namespace velmora::cli {

class TerminalView final : public DownloadView {
 public:
  TerminalView(int selectedPort, std::uint32_t transferLength);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  int SelectedPortIndex() override { return selectedPort_; }
  void SetButtonText(const std::string&) override {}
  void EnablePortList(bool) override {}
  void SetTitle(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void ShowMessage(const Message& message) override;
  void DownloadEnded(DownloadEnd how) override;
  int SetProgressPos(int pos) override;

  // Draws the bar from now on: once the port is open, so that nothing before
  // it (the resets of START) shows as progress.
  void ShowBar();
  // Waits until the download ends, the output is found closed, a stop
  // comes or the deadline passes; the end, if there was one.
  std::optional<DownloadEnd> WaitForEnd(std::chrono::steady_clock::time_point deadline, const InterruptSignals& stop);
  // Standard output went away (a closed pipe): the run should stop.
  bool OutputClosed();
  std::vector<Message> Messages();
  // How the download ended, once it has.
  std::optional<DownloadEnd> End();
  // Bytes the device acknowledged and the time from the first packet.
  void PrintSummary();

 private:
  void Draw(std::uint32_t sent, bool final);
  void WakeWaiter();

  const int selectedPort_;
  const std::uint32_t transferLength_;
  const bool terminal_;
  std::mutex mutex_;
  Wakeup ended_;  // raised once the download ended or the output closed
  std::optional<DownloadEnd> end_;
  std::vector<Message> messages_;
  int lastPos_ = 0;
  std::uint32_t highest_ = 0;
  std::chrono::steady_clock::time_point started_{};
  int lastStep_ = -1;
  std::chrono::steady_clock::time_point finished_{};
  bool drawn_ = false;
  bool showBar_ = false;
  bool outputClosed_ = false;
};

}  // namespace velmora::cli
