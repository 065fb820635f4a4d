#pragma once
// What the download control needs from a front end (the window, the terminal,
// a test): the START/STOP button, the port list, the title, the progress bar
// and message boxes.

#include <functional>
#include <string>

namespace velmora {

enum class MessageIcon { kError, kExclamation };

// A message box: text, caption (empty: the application's name) and icon.
struct Message {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::kError;
};

enum class DownloadEnd {
  kCompleted,  // the device acknowledged the last packet
  kStopped,    // STOP, closing, or a new START
  kPortLost,   // the device vanished or hung up during the download
};

class DownloadView {
 public:
  virtual ~DownloadView() = default;

  // User-interface thread only.
  virtual int SelectedPortIndex() = 0;
  virtual void SetButtonText(const std::string& text) = 0;
  virtual void EnablePortList(bool enable) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void ShowMessage(const Message& message) = 0;
  virtual void BeginWaitCursor() {}
  virtual void EndWaitCursor() {}
  // A download ended; after the button reads START again.
  virtual void DownloadEnded(DownloadEnd /*how*/) {}

  // Any thread: returns the previous position.
  virtual int SetProgressPos(int pos) = 0;

  // Runs work on the user-interface thread and returns when it has run, or
  // without running it when the view is going away. A view without a thread
  // of its own runs it at once on the calling thread.
  virtual void RunOnUiThread(const std::function<void()>& work) { work(); }
};

}  // namespace velmora
