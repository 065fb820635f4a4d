#pragma once
// Runs work on the user-interface thread for another thread and lets that
// thread wait until it has run, the way the window system carries out a
// window operation from the reader thread. Detach() (on the user-interface
// thread, before the window goes away) makes every waiting and later call
// return at once without running its work, so no thread is ever left waiting
// for a window that is gone, and no work touches one.

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace velmora::ui {

class UiThreadBridge : public std::enable_shared_from_this<UiThreadBridge> {
 public:
  // Create on the user-interface thread.
  static std::shared_ptr<UiThreadBridge> Create();
  ~UiThreadBridge();

  // Runs work at once on the user-interface thread; from any other thread
  // posts it there and waits. Returns false when the bridge was detached and
  // the work did not run.
  bool Call(const std::function<void()>& work);
  // User-interface thread only.
  void Detach();
  bool OnUiThread() const;

 private:
  UiThreadBridge();
  std::mutex mutex_;
  bool detached_ = false;
  QThread* uiThread_;
  QObject* receiver_;  // lives on the user-interface thread; deleted by Detach
};

}  // namespace velmora::ui
