#pragma once
// The download control's view on a terminal: a progress bar with percent,
// bytes, rate and time left (plain periodic lines when output is not a
// terminal), message boxes as lines on standard error, and the end of the
// download for the waiting main thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/download_view.h"

namespace velmora::cli {

class TerminalView final : public DownloadView {
 public:
  TerminalView(int selectedPort, std::uint32_t transferLength);

  int SelectedPortIndex() override { return selectedPort_; }
  void SetButtonText(const std::string&) override {}
  void EnablePortList(bool) override {}
  void SetTitle(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void ShowMessage(const Message& message) override;
  void DownloadEnded(DownloadEnd how) override;
  int SetProgressPos(int pos) override;

  // Waits until the download ends or the deadline passes; the end, if any.
  std::optional<DownloadEnd> WaitForEnd(std::chrono::steady_clock::time_point deadline);
  // Wakes WaitForEnd (after an interrupt).
  void Wake();
  std::vector<Message> Messages();
  // Bytes the device acknowledged and the time from the first packet.
  void PrintSummary();

 private:
  void Draw(std::uint32_t sent, bool final);

  const int selectedPort_;
  const std::uint32_t transferLength_;
  const bool terminal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<DownloadEnd> end_;
  bool woken_ = false;
  std::vector<Message> messages_;
  int lastPos_ = 0;
  std::uint32_t highest_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::steady_clock::time_point finished_{};
  bool drawn_ = false;
};

}  // namespace velmora::cli
