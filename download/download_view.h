#pragma once
// What the download control needs from a front end (the window, the terminal,
// a test): the START/STOP button, the port list, the title, the progress bar
// and message boxes.

#include <functional>
#include <string>

#include "download/download_outcome.h"

namespace velmora {

enum class MessageIcon { kError, kExclamation };

// Which message a box shows, so that callers never match its text.
enum class MessageId {
  kOther,
  kFileOpenFailed,      // START: the firmware file cannot be opened
  kFileInvalid,         // START: the firmware file was rejected
  kGetCommState,        // the port's line settings cannot be read
  kSetCommState,        // the port refused the line settings
  kDownloadIncomplete,  // the port was lost before the download completed
  kEventFailed,         // the port cannot create the event its reader waits on (a box without owner)
};

// A message box: text, caption (empty: the application's name) and icon.
struct Message {
  Message() = default;
  Message(std::string text_, std::string caption_, MessageIcon icon_, MessageId id_ = MessageId::kOther)
      : text(std::move(text_)), caption(std::move(caption_)), icon(icon_), id(id_) {}

  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::kError;
  MessageId id = MessageId::kOther;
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
  virtual void DownloadEnded(DownloadOutcome /*how*/) {}

  // Any thread: returns the previous position.
  virtual int SetProgressPos(int pos) = 0;

  // Runs work on the user-interface thread and returns when it has run, or
  // without running it when the view is going away. A view without a thread
  // of its own runs it at once on the calling thread.
  virtual void RunOnUiThread(const std::function<void()>& work) = 0;
  // Runs work on the user-interface thread later, without waiting for it;
  // dropped when the view goes away first.
  virtual void PostToUiThread(const std::function<void()>& work) { work(); }
  // User-interface thread: lets every thread now waiting for this thread (in
  // RunOnUiThread or a repaint of SetProgressPos) go on at once; its work
  // still runs later. A stop calls this before it waits for a running
  // protocol step, which may be the one waiting.
  virtual void ReleaseWaitingCalls() {}
};

}  // namespace velmora
