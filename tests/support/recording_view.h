#pragma once
// A DownloadView that records what a window would show, for assertions.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/download_view.h"

namespace velmora::testing {

class RecordingView final : public DownloadView {
 public:
  int SelectedPortIndex() override { return selected; }
  void SetButtonText(const std::string& text) override { Locked([&] { button = text; }); }
  void EnablePortList(bool enable) override { Locked([&] { portListEnabled = enable; }); }
  void SetTitle(const std::string& text) override { Locked([&] { title = text; }); }
  void SetProgressRange(int lower, int upper) override { Locked([&] { range = {lower, upper}; }); }
  void ShowMessage(const Message& message) override {
    Locked([&] {
      messages.push_back(message);
      buttonWhenShown.push_back(button);
    });
  }
  int SetProgressPos(int pos) override {
    std::lock_guard<std::mutex> lock(mutex_);
    positions.push_back(pos);
    changed_.notify_all();
    const int previous = position;
    position = pos;
    return previous;
  }
  void DownloadEnded(DownloadOutcome how) override { Locked([&] { ends.push_back(how); }); }
  // No user-interface thread of its own: work runs on the caller's.
  void RunOnUiThread(const std::function<void()>& work) override { work(); }

  // Waits (bounded, as a safety net) until pred holds under the view's lock.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(*this); });
  }
  template <typename F>
  auto Read(F read) {
    std::lock_guard<std::mutex> lock(mutex_);
    return read(*this);
  }

  int selected = 0;
  std::string button = "START";
  bool portListEnabled = true;
  std::string title = "Velmora";
  std::pair<int, int> range{0, 100};
  int position = 0;
  std::vector<int> positions;
  std::vector<Message> messages;
  std::vector<std::string> buttonWhenShown;  // what the button read as each message showed
  std::vector<DownloadOutcome> ends;

 private:
  template <typename F>
  void Locked(F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace velmora::testing
