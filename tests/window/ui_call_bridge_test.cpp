// The call-and-wait bridge with a plain queue standing in for a window
// system: the test's own thread is the user-interface thread and runs the
// queue when it chooses.

#include "window/ui_call_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace velmora {
namespace {

class FakeUiThread {
 public:
  FakeUiThread()
      : bridge_(UiCallBridge::Create([this](std::function<void()> work) {
          std::lock_guard<std::mutex> lock(mutex_);
          queue_.push_back(std::move(work));
          queued_.notify_all();
          return true;
        })) {}
  // Runs what is queued, as an event loop would.
  void RunQueued() {
    std::deque<std::function<void()>> queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued.swap(queue_);
    }
    for (auto& work : queued) work();
  }
  // Waits until something is queued; the bound is only a fail-safe.
  bool WaitForQueued() {
    std::unique_lock<std::mutex> lock(mutex_);
    return queued_.wait_for(lock, std::chrono::seconds(60), [this] { return !queue_.empty(); });
  }
  UiCallBridge& Bridge() { return *bridge_; }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  std::shared_ptr<UiCallBridge> bridge_;
};

TEST(UiCallBridge, ACallFromAnotherThreadWaitsUntilTheUserInterfaceThreadRanIt) {
  FakeUiThread ui;
  int ranOn = 0;
  EXPECT_TRUE(ui.Bridge().Call([&] { ranOn = 1; })) << "on the user-interface thread: at once";
  EXPECT_EQ(ranOn, 1);
  std::atomic<bool> done{false};
  auto caller = std::async(std::launch::async, [&] {
    const bool ran = ui.Bridge().Call([&] { ranOn = 2; });
    done = true;
    return ran;
  });
  ASSERT_TRUE(ui.WaitForQueued());
  EXPECT_FALSE(done) << "the caller waits for the user-interface thread";
  ui.RunQueued();
  EXPECT_TRUE(caller.get());
  EXPECT_EQ(ranOn, 2);
}

TEST(UiCallBridge, ReleaseLetsAWaiterGoAndTheWorkStillRunsLater) {
  FakeUiThread ui;
  std::atomic<int> runs{0};
  auto caller = std::async(std::launch::async, [&] { return ui.Bridge().Call([&] { ++runs; }); });
  ASSERT_TRUE(ui.WaitForQueued());
  ui.Bridge().ReleaseWaiters();
  EXPECT_FALSE(caller.get()) << "released before it ran";
  ui.RunQueued();
  EXPECT_EQ(runs, 1);
  // A call made after the release waits again.
  auto later = std::async(std::launch::async, [&] { return ui.Bridge().Call([&] { ++runs; }); });
  ASSERT_TRUE(ui.WaitForQueued());
  ui.RunQueued();
  EXPECT_TRUE(later.get());
  EXPECT_EQ(runs, 2);
}

TEST(UiCallBridge, DetachWakesWaitersAndQueuedWorkNeverRuns) {
  FakeUiThread ui;
  std::atomic<int> runs{0};
  auto caller = std::async(std::launch::async, [&] { return ui.Bridge().Call([&] { ++runs; }); });
  ASSERT_TRUE(ui.WaitForQueued());
  ui.Bridge().Post([&] { ++runs; });
  ui.Bridge().Detach();
  EXPECT_FALSE(caller.get());
  ui.RunQueued();
  EXPECT_EQ(runs, 0) << "nothing touches a window that is going away";
  EXPECT_FALSE(std::async(std::launch::async, [&] { return ui.Bridge().Call([&] { ++runs; }); }).get());
  EXPECT_FALSE(ui.Bridge().Call([&] { ++runs; })) << "not on the user-interface thread either";
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace velmora
