#pragma once
// Runs work on the user-interface thread for another thread and lets that
// thread wait until it has run, the way a window system carries out a window
// operation from the reader thread. The window system supplies only a way to
// queue work for its thread; the waiting, releasing and detaching are here,
// shared by every window.
//
// ReleaseWaiters() (on the user-interface thread, before it waits for a
// reader) lets every caller waiting at that moment go on; its work still runs
// later. Detach() (before the window goes away) makes every waiting and later
// call return at once, and queued work that has not run yet never runs, so no
// thread is left waiting for a window that is gone and no work touches one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {

class UiCallBridge : public std::enable_shared_from_this<UiCallBridge> {
 public:
  // Queues work for the user-interface thread; false when it cannot. The
  // queue may drop work unrun (a window destroyed first): that is allowed.
  using Queue = std::function<bool(std::function<void()>)>;

  // Create on the user-interface thread.
  static std::shared_ptr<UiCallBridge> Create(Queue queue);

  // Runs work at once on the user-interface thread; from any other thread
  // queues it there and waits until it has run, the wait is released or the
  // bridge is detached. Returns whether the work ran.
  bool Call(const std::function<void()>& work);
  // Queues work without waiting; it never runs once the bridge is detached.
  void Post(const std::function<void()>& work);
  // User-interface thread only.
  void ReleaseWaiters();
  void Detach();
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }
  bool Detached() const { return detached_; }

 private:
  struct CallState;
  explicit UiCallBridge(Queue queue);
  bool Enqueue(std::function<void()> work);

  const std::thread::id uiThread_;
  Queue queue_;
  std::mutex queueMutex_;  // Detach waits for a queueing in progress
  std::atomic<bool> detached_{false};

  std::mutex callMutex_;  // guards the call states and releases_
  std::condition_variable callEnded_;
  std::uint64_t releases_ = 0;
};

}  // namespace velmora
