#pragma once
// Runs work on the user-interface thread for another thread and lets that
// thread wait until it has run, the way the window system carries out a
// window operation from the reader thread. ReleaseWaiters() (on the
// user-interface thread, before it waits for a reader) lets every caller
// waiting at that moment go on; its work still runs later. Detach() (before
// the window goes away) makes every waiting and later call return at once
// without running its work, so no thread is ever left waiting for a window
// that is gone, and no work touches one.

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <cstdint>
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
  // posts it there and waits until it has run or the wait is released.
  // Returns false when the work did not run (yet).
  bool Call(const std::function<void()>& work);
  // Runs work later on the user-interface thread without waiting; dropped
  // when the bridge is detached first.
  void Post(const std::function<void()>& work);
  // User-interface thread only.
  void ReleaseWaiters();
  void Detach();
  bool OnUiThread() const;

 private:
  struct CallState;
  UiThreadBridge();
  bool Enqueue(std::function<void()> work);

  std::mutex mutex_;  // guards detached_ and receiver_ against Detach
  bool detached_ = false;
  QThread* uiThread_;
  QObject* receiver_;  // lives on the user-interface thread; deleted by Detach

  std::mutex callMutex_;  // guards the call states and releases_
  std::condition_variable callEnded_;
  std::uint64_t releases_ = 0;
};

}  // namespace velmora::ui
