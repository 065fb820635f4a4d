#include "window/ui_call_bridge.h"

namespace velmora {

struct UiCallBridge::CallState {
  bool ended = false;  // ran, or was dropped unrun
  bool ran = false;
};

UiCallBridge::UiCallBridge(Queue queue) : uiThread_(std::this_thread::get_id()), queue_(std::move(queue)) {}

std::shared_ptr<UiCallBridge> UiCallBridge::Create(Queue queue) {
  return std::shared_ptr<UiCallBridge>(new UiCallBridge(std::move(queue)));
}

bool UiCallBridge::Enqueue(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (detached_) return false;
  auto self = shared_from_this();
  return queue_([self, work = std::move(work)] {
    if (!self->detached_) work();
  });
}

bool UiCallBridge::Call(const std::function<void()>& work) {
  if (OnUiThread()) {
    if (detached_) return false;
    work();
    return true;
  }
  auto state = std::make_shared<CallState>();
  std::uint64_t releasesAtCall;
  {
    std::lock_guard<std::mutex> lock(callMutex_);
    releasesAtCall = releases_;
  }
  // The queued work holds the only copies of this token. Whether it runs or
  // the queue drops it, the last copy going away ends the call and wakes the caller.
  const auto self = shared_from_this();
  std::shared_ptr<CallState> token(state.get(), [self, state](CallState*) {
    std::lock_guard<std::mutex> lock(self->callMutex_);
    state->ended = true;
    self->callEnded_.notify_all();
  });
  if (!Enqueue([self, work, state, token] {
        (void)token;  // held for its lifetime only
        work();
        std::lock_guard<std::mutex> lock(self->callMutex_);
        state->ran = true;
      })) {
    return false;
  }
  token.reset();
  std::unique_lock<std::mutex> lock(callMutex_);
  callEnded_.wait(lock, [&] { return state->ended || releases_ != releasesAtCall || detached_; });
  return state->ran;
}

void UiCallBridge::Post(const std::function<void()>& work) { Enqueue(work); }

void UiCallBridge::ReleaseWaiters() {
  std::lock_guard<std::mutex> lock(callMutex_);
  ++releases_;
  callEnded_.notify_all();
}

void UiCallBridge::Detach() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    detached_ = true;
  }
  ReleaseWaiters();
}

}  // namespace velmora
