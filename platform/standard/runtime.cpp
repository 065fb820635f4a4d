// The runtime of the real programs: the standard library's steady clock,
// mutexes, condition variables and threads (on Linux and Windows alike).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// The lower-case lock and unlock let std::lock_guard hold it through the base class.
class StandardMutex final : public Runtime::Mutex {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  std::mutex& Native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Counts from the same epoch as NowMs, so a deadline is that clock's reading plus a span.
Clock::time_point FromMs(double ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

class StandardSignal final : public Runtime::Signal {
 public:
  // The caller must hold the mutex, which must come from this runtime because of the cast. A
  // negative deadline waits without limit. Wakes can be spurious, so callers test their condition
  // in a loop.
  void Wait(Runtime::Mutex& mutex, double deadlineMs) override {
    // Adopts the lock already held; without the release at the end, the destructor would unlock it
    // under the caller.
    std::unique_lock<std::mutex> lock(static_cast<StandardMutex&>(mutex).Native(), std::adopt_lock);
    if (deadlineMs < 0) {
      signal_.wait(lock);
    } else {
      signal_.wait_until(lock, FromMs(deadlineMs));
    }
    lock.release();  // the caller still holds it
  }
  void NotifyAll() override { signal_.notify_all(); }

 private:
  std::condition_variable signal_;
};

// The body may start running during construction. Join before destruction, as destroying a
// joinable std::thread ends the program; a second Join does nothing.
class StandardThread final : public Runtime::Thread {
 public:
  explicit StandardThread(std::function<void()> body) : thread_(std::move(body)) {}
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

class StandardRuntime final : public Runtime {
 public:
  double NowMs() override {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
  }
  void SleepMs(double milliseconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
  }
  std::unique_ptr<Mutex> MakeMutex(const char*) override { return std::make_unique<StandardMutex>(); }
  std::unique_ptr<Signal> MakeSignal(const char*) override { return std::make_unique<StandardSignal>(); }
  std::unique_ptr<Thread> StartThread(const char*, std::function<void()> body) override {
    // Fails as std::thread itself does, by throwing before the body can run.
    if (InjectFault(FaultPoint::kThreadStart)) throw std::system_error(std::error_code(errno, std::generic_category()));
    return std::make_unique<StandardThread>(std::move(body));
  }
};

}  // namespace

Runtime& SystemRuntime() {
  // Built on the first call, even if several threads make it at once.
  static StandardRuntime runtime;
  return runtime;
}

}  // namespace velmora
