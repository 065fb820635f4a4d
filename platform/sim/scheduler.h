#pragma once
// The simulation's platform: the core's time and threads (download/runtime.h)
// on a cooperative scheduler. Each simulated thread is a real thread, but
// only one runs at a time: at every blocking call and shared access (a
// mutex, a signal, a sleep, a thread's start or join, a port's wait) the
// running thread gives up its turn and the scheduler picks the next from
// its seed. The clock is virtual: it moves only when every thread waits,
// to the next timer or event. The same seed gives the same run, byte for
// byte, on every machine.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/runtime.h"

namespace velmora::sim {

// A seeded source of choices (splitmix64): the same on every machine.
class Choices {
 public:
  explicit Choices(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A number in [0, bound); 0 when bound is 0.
  std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

 private:
  std::uint64_t state_;
};

class Scheduler final : public Runtime {
 public:
  // seed picks the interleaving; onDeadlock is called (with what went wrong
  // and who waits on what) when every thread waits and no timer is pending,
  // or a run gives up, and must not return.
  Scheduler(std::uint64_t seed, std::function<void(const std::string&)> onDeadlock);
  ~Scheduler() override;

  // Runs body as the first simulated thread until every thread has ended.
  void Run(std::function<void()> body);
  // An event at virtual time atMs, run between turns (a byte arriving).
  void At(double atMs, std::function<void()> event);
  // A line of the trace, stamped with the time and the running thread.
  void Note(const std::string& line);
  std::string Trace() const;
  // Who waits on what, one thread a line.
  std::string Waiting() const;
  std::uint64_t Draw(std::uint64_t bound);
  // Ends the run as a deadlock does: for threads that keep waking but never
  // get anywhere (a run that does not end after its stop).
  [[noreturn]] void GiveUp(const std::string& why);
  // The running thread's name ("reader#4").
  std::string CurrentName() const;
  // The threads that have not ended, beside the one asking.
  int OtherLiveThreads() const;

  double NowMs() override;
  void SleepMs(double milliseconds) override;
  std::unique_ptr<Mutex> MakeMutex(const char* name) override;
  std::unique_ptr<Signal> MakeSignal(const char* name) override;
  std::unique_ptr<Thread> StartThread(const char* name, std::function<void()> body) override;

 private:
  class SimMutex;
  class SimSignal;
  class SimThread;
  struct Task;
  struct Event {
    double at;
    std::uint64_t order;
    std::function<void()> run;
  };

  Task* Current() const { return current_; }
  bool Runnable(const Task& task) const;
  // The running task gives up its turn; returns when it is picked again.
  void Switch(std::unique_lock<std::mutex>& lock);
  Task* Pick(std::unique_lock<std::mutex>& lock);
  void Handoff(Task* next);
  void LockMutex(SimMutex& mutex);
  void UnlockMutex(SimMutex& mutex);
  void WaitSignal(SimSignal& signal, SimMutex& mutex, double deadlineMs);
  void NotifySignal(SimSignal& signal);
  void JoinTask(Task& task);
  void StartTask(Task& task, std::function<void()> body);
  std::string Describe(const Task& task) const;
  void NoteLocked(const std::string& line);

  mutable std::mutex big_;
  std::condition_variable turn_;
  Choices choices_;
  std::function<void(const std::string&)> onDeadlock_;
  std::vector<std::unique_ptr<Task>> tasks_;
  Task* current_ = nullptr;
  double now_ = 0;
  std::vector<Event> events_;
  std::uint64_t eventOrder_ = 0;
  std::string trace_;
  bool finished_ = false;
};

}  // namespace velmora::sim
