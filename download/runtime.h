#pragma once
// Time and threads as the core uses them: the clock, sleeps, mutexes,
// signals (condition variables) and threads. Production code binds them to
// the standard library (SystemRuntime in platform/platform.h); the
// deterministic simulation binds them to a seeded scheduler that runs one
// thread at a time on a virtual clock, so that every interleaving it tries
// can be replayed from its seed.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora {

class Runtime {
 public:
  // Usable with std::lock_guard and std::unique_lock.
  class Mutex {
   public:
    virtual ~Mutex() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
  };
  // A condition variable for one Mutex.
  class Signal {
   public:
    virtual ~Signal() = default;
    // Waits, with mutex held, until notified or, when deadlineMs >= 0, until
    // NowMs reaches it. May wake without either: callers test their condition.
    virtual void Wait(Mutex& mutex, double deadlineMs = -1) = 0;
    virtual void NotifyAll() = 0;
  };
  class Thread {
   public:
    virtual ~Thread() = default;  // a thread must be joined before it goes
    virtual void Join() = 0;
  };

  virtual ~Runtime() = default;
  // Milliseconds on a steady clock.
  virtual double NowMs() = 0;
  virtual void SleepMs(double milliseconds) = 0;
  virtual std::unique_ptr<Mutex> MakeMutex(const char* name) = 0;
  virtual std::unique_ptr<Signal> MakeSignal(const char* name) = 0;
  // Starts body on a thread of its own; throws std::system_error when it cannot.
  virtual std::unique_ptr<Thread> StartThread(const char* name, std::function<void()> body) = 0;
};

// A mutex its owner may lock again, over a runtime's mutex.
class RecursiveMutex {
 public:
  explicit RecursiveMutex(Runtime& runtime) : mutex_(runtime.MakeMutex("control")) {}
  void lock() {
    if (owner_ == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
    mutex_->lock();
    owner_ = std::this_thread::get_id();
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    mutex_->unlock();
  }

 private:
  std::unique_ptr<Runtime::Mutex> mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace velmora
