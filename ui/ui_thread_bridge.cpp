#include "ui/ui_thread_bridge.h"

namespace velmora::ui {

struct UiThreadBridge::CallState {
  bool ended = false;  // ran, or was dropped unrun
  bool ran = false;
};

UiThreadBridge::UiThreadBridge() : uiThread_(QThread::currentThread()), receiver_(new QObject) {}

std::shared_ptr<UiThreadBridge> UiThreadBridge::Create() {
  return std::shared_ptr<UiThreadBridge>(new UiThreadBridge);
}

UiThreadBridge::~UiThreadBridge() {
  if (OnUiThread()) {
    Detach();
  } else if (receiver_) {
    receiver_->deleteLater();
  }
}

bool UiThreadBridge::OnUiThread() const { return QThread::currentThread() == uiThread_; }

bool UiThreadBridge::Enqueue(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (detached_) return false;
  QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
  return true;
}

bool UiThreadBridge::Call(const std::function<void()>& work) {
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
  // The posted call holds the only copies of this token. Whether the work
  // runs, or Qt destroys the call unrun because the receiver was deleted,
  // the last copy going away ends the call and wakes the caller.
  const auto self = shared_from_this();
  std::shared_ptr<CallState> token(state.get(), [self, state](CallState*) {
    std::lock_guard<std::mutex> lock(self->callMutex_);
    state->ended = true;
    self->callEnded_.notify_all();
  });
  if (!Enqueue([work, token] {
        work();
        token->ran = true;
      })) {
    return false;
  }
  token.reset();
  std::unique_lock<std::mutex> lock(callMutex_);
  callEnded_.wait(lock, [&] { return state->ended || releases_ != releasesAtCall; });
  return state->ended && state->ran;
}

void UiThreadBridge::Post(const std::function<void()>& work) {
  if (!Enqueue(work)) return;
}

void UiThreadBridge::ReleaseWaiters() {
  std::lock_guard<std::mutex> lock(callMutex_);
  ++releases_;
  callEnded_.notify_all();
}

void UiThreadBridge::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return;
    detached_ = true;
  }
  delete receiver_;  // drops every call still queued: their waiters wake
  receiver_ = nullptr;
  ReleaseWaiters();
}

}  // namespace velmora::ui
