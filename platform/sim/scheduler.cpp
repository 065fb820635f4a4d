/*
 * Runs real threads one at a time on a virtual clock, with a seeded generator choosing who goes
 * next, so that a seed can replay an interleaving. A blocking call records in its Task what it
 * waits for and calls Switch, which picks a runnable task, makes it current_ and parks the caller
 * on turn_ until it is chosen again. big_ guards this state and is released while thread bodies
 * and events run. Time moves only when no task can run and no event is due. Run starts the first
 * task and returns once all have ended.
 */
#include "platform/sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/fault_points.h"

namespace velmora::sim {

// A SplitMix64 step: the state advances by a fixed odd constant and is then mixed, so equal seeds
// give equal sequences.
std::uint64_t Choices::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// wait tells which other fields count: mutex for kMutex, signal, notified and deadline for
// kSignal, deadline for kSleep, target for kJoin. The others may hold leftovers of earlier waits.
struct Scheduler::Task {
  enum class Wait { kNone, kMutex, kSignal, kSleep, kJoin, kDone };
  int id = 0;
  std::string name;
  std::thread os;
  Wait wait = Wait::kNone;
  SimMutex* mutex = nullptr;
  SimSignal* signal = nullptr;
  bool notified = false;
  // Absolute virtual milliseconds; in a signal wait a negative value means no time limit.
  double deadline = -1;
  Task* target = nullptr;
};

class Scheduler::SimMutex final : public Runtime::Mutex {
 public:
  SimMutex(Scheduler& scheduler, std::string name) : scheduler_(scheduler), name(std::move(name)) {}
  void lock() override { scheduler_.LockMutex(*this); }
  void unlock() override { scheduler_.UnlockMutex(*this); }

 private:
  Scheduler& scheduler_;

 public:
  const std::string name;
  // Null while free. Handoff sets it, not the locking call. It is not recursive: a task that locks
  // a mutex it already owns cannot become runnable.
  Task* owner = nullptr;
};

class Scheduler::SimSignal final : public Runtime::Signal {
 public:
  SimSignal(Scheduler& scheduler, std::string name) : scheduler_(scheduler), name(std::move(name)) {}
  void Wait(Runtime::Mutex& mutex, double deadlineMs) override {
    // The cast requires a mutex that came from MakeMutex.
    scheduler_.WaitSignal(*this, static_cast<SimMutex&>(mutex), deadlineMs);
  }
  void NotifyAll() override { scheduler_.NotifySignal(*this); }

 private:
  Scheduler& scheduler_;

 public:
  const std::string name;
};

class Scheduler::SimThread final : public Runtime::Thread {
 public:
  SimThread(Scheduler& scheduler, Task& task) : scheduler_(scheduler), task_(task) {}
  void Join() override { scheduler_.JoinTask(task_); }

 private:
  Scheduler& scheduler_;
  Task& task_;
};

namespace {
// True on the thread that is running an event inside Pick. NotifySignal must not switch then,
// because the next task is still being chosen.
thread_local bool inEvent = false;
}  // namespace

Scheduler::Scheduler(std::uint64_t seed, std::function<void(const std::string&)> onDeadlock)
    : choices_(seed), onDeadlock_(std::move(onDeadlock)) {}

Scheduler::~Scheduler() {
  for (auto& task : tasks_) {
    if (task->os.joinable()) task->os.join();
  }
}

// The new thread parks until current_ is its task. The reference to the task stays good while
// tasks_ grows, since the vector holds pointers.
void Scheduler::StartTask(Task& task, std::function<void()> body) {
  task.os = std::thread([this, &task, body = std::move(body)] {
    {
      std::unique_lock<std::mutex> lock(big_);
      turn_.wait(lock, [&] { return current_ == &task; });
    }
    body();
    std::unique_lock<std::mutex> lock(big_);
    NoteLocked("ends");
    // A task that is done gets no further turn: Switch hands over and returns, and the thread
    // ends.
    task.wait = Task::Wait::kDone;
    Switch(lock);
  });
}

void Scheduler::Run(std::function<void()> body) {
  std::unique_lock<std::mutex> lock(big_);
  tasks_.push_back(std::make_unique<Task>());
  Task& first = *tasks_.back();
  first.name = "ui";
  // The thread cannot pass its first lock until the wait below releases big_.
  StartTask(first, std::move(body));
  current_ = &first;
  turn_.notify_all();
  turn_.wait(lock, [this] { return finished_; });
  lock.unlock();
  for (auto& task : tasks_) {
    if (task->os.joinable()) task->os.join();
  }
}

bool Scheduler::Runnable(const Task& task) const {
  switch (task.wait) {
    case Task::Wait::kNone: return true;
    // All waiters for a free mutex are runnable; the generator decides which gets it, not the
    // order of arrival.
    case Task::Wait::kMutex: return task.mutex->owner == nullptr;
    case Task::Wait::kSignal: return task.notified || (task.deadline >= 0 && now_ >= task.deadline);
    case Task::Wait::kSleep: return now_ >= task.deadline;
    case Task::Wait::kJoin: return task.target->wait == Task::Wait::kDone;
    case Task::Wait::kDone: return false;
  }
  return false;
}

// Called with big_ held by the thread giving up its turn; null means that all tasks have ended.
// Each round builds the ready list anew, because an event may have woken someone.
Scheduler::Task* Scheduler::Pick(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    // Once every thread has ended, what is still on the way arrives nowhere.
    if (std::all_of(tasks_.begin(), tasks_.end(), [](const auto& task) { return task->wait == Task::Wait::kDone; })) {
      events_.clear();
      return nullptr;
    }
    std::vector<Task*> ready;
    for (auto& task : tasks_) {
      if (Runnable(*task)) ready.push_back(task.get());
    }
    // The earliest event, and among equal times the one queued first: at 5 ms, order 3 goes before
    // order 4.
    const auto due = std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
      return a.at < b.at || (a.at == b.at && a.order < b.order);
    });
    const bool eventDue = due != events_.end() && due->at <= now_;
    // A byte that is due may arrive before or after the next thread's step.
    if (eventDue && (ready.empty() || choices_.Below(2) == 0)) {
      // Moved out and erased before the lock is released: the event may call At, which can
      // reallocate events_ and leave due dangling.
      std::function<void()> run = std::move(due->run);
      events_.erase(due);
      // Events may call back into methods that lock big_. current_ is unchanged meanwhile, so no
      // parked thread goes on.
      lock.unlock();
      inEvent = true;
      run();
      inEvent = false;
      lock.lock();
      continue;
    }
    if (!ready.empty()) return ready[choices_.Below(ready.size())];
    // Nothing can run: the clock moves to the next timer or event.
    double next = std::numeric_limits<double>::infinity();
    for (auto& task : tasks_) {
      if (task->wait == Task::Wait::kSleep || (task->wait == Task::Wait::kSignal && task->deadline >= 0)) {
        next = std::min(next, task->deadline);
      }
    }
    if (due != events_.end()) next = std::min(next, due->at);
    if (next == std::numeric_limits<double>::infinity()) {
      // Collected under the lock, as the handler is called without it. Should the handler return,
      // the process aborts.
      const std::string waiting = Waiting();
      NoteLocked("deadlock: every thread waits and no timer is pending");
      lock.unlock();
      onDeadlock_("deadlock: every thread waits and no timer is pending:\n" + waiting);
      std::abort();
    }
    // At 10 ms, with a sleeper due at 25 and an event at 18, the clock jumps to 18 and the next
    // round finds the event due.
    now_ = std::max(now_, next);
  }
}

void Scheduler::Handoff(Task* next) {
  current_ = next;
  if (next) {
    // Ownership passes in the same locked step as the choice, so no other waiter can take the
    // mutex in between.
    if (next->wait == Task::Wait::kMutex) next->mutex->owner = next;
    next->wait = Task::Wait::kNone;
    next->notified = false;
  } else {
    finished_ = true;
  }
  // The parked threads share turn_, so all are woken and each checks whether it is current_.
  turn_.notify_all();
}

void Scheduler::Switch(std::unique_lock<std::mutex>& lock) {
  // Read before Handoff changes current_; there must be a current task. If it is picked again, the
  // wait below ends at once.
  Task* me = current_;
  Handoff(Pick(lock));
  if (me->wait == Task::Wait::kDone) return;
  turn_.wait(lock, [&] { return current_ == me; });
}

void Scheduler::LockMutex(SimMutex& mutex) {
  std::unique_lock<std::mutex> lock(big_);
  Task* me = current_;
  if (!me) return;  // outside a run nothing else runs
  // Even a free mutex goes through Switch, so another task may get in first and such orders are
  // tried too.
  me->wait = Task::Wait::kMutex;
  me->mutex = &mutex;
  Switch(lock);
}

void Scheduler::UnlockMutex(SimMutex& mutex) {
  std::unique_lock<std::mutex> lock(big_);
  mutex.owner = nullptr;
  if (current_) Switch(lock);
}

void Scheduler::WaitSignal(SimSignal& signal, SimMutex& mutex, double deadlineMs) {
  std::unique_lock<std::mutex> lock(big_);
  Task* me = current_;
  if (!me) return;
  // Releasing the mutex and registering the wait happen under one hold of big_, so a notification
  // cannot slip between them. The caller is not told whether the signal or the deadline woke it.
  mutex.owner = nullptr;
  me->wait = Task::Wait::kSignal;
  me->signal = &signal;
  me->notified = false;
  me->deadline = deadlineMs;
  Switch(lock);
  me->wait = Task::Wait::kMutex;  // woken: the mutex again before returning
  me->mutex = &mutex;
  Switch(lock);
}

void Scheduler::NotifySignal(SimSignal& signal) {
  std::unique_lock<std::mutex> lock(big_);
  for (auto& task : tasks_) {
    // Marks only tasks already waiting; a later wait does not see this notification.
    if (task->wait == Task::Wait::kSignal && task->signal == &signal) task->notified = true;
  }
  if (!inEvent && current_) Switch(lock);
}

void Scheduler::JoinTask(Task& task) {
  {
    std::unique_lock<std::mutex> lock(big_);
    Task* me = current_;
    if (task.wait != Task::Wait::kDone) {
      // Waits in virtual time first: joining the OS thread directly would block the one thread
      // allowed to run, and the target would not get its turn.
      me->wait = Task::Wait::kJoin;
      me->target = &task;
      Switch(lock);
    }
  }
  if (task.os.joinable()) task.os.join();  // it has ended: this returns at once
}

double Scheduler::NowMs() {
  std::lock_guard<std::mutex> lock(big_);
  return now_;
}

void Scheduler::SleepMs(double milliseconds) {
  std::unique_lock<std::mutex> lock(big_);
  Task* me = current_;
  if (!me) return;
  me->wait = Task::Wait::kSleep;
  // A sleep of 0 is runnable at once but still lets others go first.
  me->deadline = now_ + milliseconds;
  Switch(lock);
}

std::unique_ptr<Runtime::Mutex> Scheduler::MakeMutex(const char* name) {
  return std::make_unique<SimMutex>(*this, name);
}

std::unique_ptr<Runtime::Signal> Scheduler::MakeSignal(const char* name) {
  return std::make_unique<SimSignal>(*this, name);
}

std::unique_ptr<Runtime::Thread> Scheduler::StartThread(const char* name, std::function<void()> body) {
  if (InjectFault(FaultPoint::kThreadStart)) {
    const int code = errno;
    Note(std::string("cannot start ") + name + ": fault point fires");
    throw std::system_error(std::error_code(code, std::generic_category()));
  }
  std::unique_lock<std::mutex> lock(big_);
  tasks_.push_back(std::make_unique<Task>());
  Task& task = *tasks_.back();
  // The index in tasks_. Run's own task is 0, so the first thread started under the name worker is
  // worker#1.
  task.id = static_cast<int>(tasks_.size()) - 1;
  task.name = std::string(name) + "#" + std::to_string(task.id);
  NoteLocked("starts " + task.name);
  StartTask(task, std::move(body));
  auto thread = std::make_unique<SimThread>(*this, task);
  // The new thread may run before its starter gets the handle back.
  Switch(lock);
  return thread;
}

void Scheduler::At(double atMs, std::function<void()> event) {
  std::lock_guard<std::mutex> lock(big_);
  // A time already past becomes now_, and the running task keeps its turn.
  events_.push_back({std::max(atMs, now_), eventOrder_++, std::move(event)});
}

std::uint64_t Scheduler::Draw(std::uint64_t bound) {
  std::lock_guard<std::mutex> lock(big_);
  // Shares the scheduler's sequence, so one draw more or less shifts the scheduling choices after
  // it.
  return choices_.Below(bound);
}

void Scheduler::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(big_);
  NoteLocked(line);
}

// Requires big_ held; Note is the variant that takes it.
void Scheduler::NoteLocked(const std::string& line) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%11.3f ms  %-10s ", now_,
                inEvent ? "line" : current_ ? current_->name.c_str() : "-");
  trace_ += stamp + line + "\n";
  static const bool live = std::getenv("VELMORA_SIM_LIVE") != nullptr;
  if (live) std::fprintf(stderr, "%s%s\n", stamp, line.c_str());
}

void Scheduler::GiveUp(const std::string& why) {
  Note("stuck: " + why);
  onDeadlock_(why + ":\n" + Waiting());
  std::abort();
}

std::string Scheduler::CurrentName() const {
  std::lock_guard<std::mutex> lock(big_);
  return current_ ? current_->name : std::string();
}

int Scheduler::OtherLiveThreads() const {
  std::lock_guard<std::mutex> lock(big_);
  return static_cast<int>(std::count_if(tasks_.begin(), tasks_.end(), [this](const auto& task) {
    return task.get() != current_ && task->wait != Task::Wait::kDone;
  }));
}

std::string Scheduler::Trace() const {
  std::lock_guard<std::mutex> lock(big_);
  return trace_;
}

std::string Scheduler::Describe(const Task& task) const {
  switch (task.wait) {
    case Task::Wait::kNone: return "runnable";
    case Task::Wait::kMutex:
      return "waits for the mutex " + task.mutex->name + " held by " +
             (task.mutex->owner ? task.mutex->owner->name : std::string("nobody"));
    case Task::Wait::kSignal: return "waits for the signal " + task.signal->name;
    case Task::Wait::kSleep: return "sleeps";
    case Task::Wait::kJoin: return "waits for " + task.target->name + " to end";
    case Task::Wait::kDone: return "ended";
  }
  return "";
}

std::string Scheduler::Waiting() const {
  std::string text;
  for (const auto& task : tasks_) {
    if (task->wait != Task::Wait::kDone) text += "  " + task->name + ": " + Describe(*task) + "\n";
  }
  return text;
}

}  // namespace velmora::sim
