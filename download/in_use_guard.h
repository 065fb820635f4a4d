#pragma once
// The rule every serial port and network connection follows when one thread
// closes it while others are inside a call: each call holds the handle for
// its duration (a Use), and closing waits until no call is inside before
// the handle is released, exactly once. The closer cancels first, so those
// inside leave promptly; where a platform cannot wake a call, the wait has
// a limit and the handle is released all the same (which ends the call).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora {

template <typename Handle>
class InUseGuard {
 public:
  explicit InUseGuard(Handle none) : none_(none), handle_(none) {}
  InUseGuard(const InUseGuard&) = delete;
  InUseGuard& operator=(const InUseGuard&) = delete;

  // One call's hold on the handle; none when the port is closed or the call
  // is refused (a cancelled port lets only some calls in).
  class Use {
   public:
    Use(InUseGuard& guard, bool allowed = true) : guard_(guard), handle_(guard.none_) {
      std::lock_guard<std::mutex> lock(guard_.mutex_);
      if (!allowed || guard_.handle_ == guard_.none_) return;
      handle_ = guard_.handle_;
      ++guard_.users_;
    }
    ~Use() {
      if (handle_ == guard_.none_) return;
      std::lock_guard<std::mutex> lock(guard_.mutex_);
      if (--guard_.users_ == 0) guard_.idle_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Handle handle() const { return handle_; }
    explicit operator bool() const { return handle_ != guard_.none_; }

   private:
    InUseGuard& guard_;
    Handle handle_;
  };

  // The handle an open made; calls may use it from now on.
  void Set(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = handle;
  }
  // Waits until no call is inside, then takes the handle away for the
  // caller to release (none when there was none). From now on every Use is
  // refused.
  Handle TakeWhenIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return users_ == 0; });
    return TakeLocked();
  }
  // The same, waiting at most limit for calls that nothing could wake.
  Handle TakeWhenIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait_for(lock, limit, [this] { return users_ == 0; });
    return TakeLocked();
  }

 private:
  Handle TakeLocked() {
    const Handle taken = handle_;
    handle_ = none_;
    return taken;
  }

  const Handle none_;
  std::mutex mutex_;  // guards handle_ and users_
  std::condition_variable idle_;
  Handle handle_;
  int users_ = 0;
};

}  // namespace velmora
