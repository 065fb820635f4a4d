#include "ui/ui_thread_bridge.h"

#include <future>

namespace velmora::ui {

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

bool UiThreadBridge::Call(const std::function<void()>& work) {
  if (OnUiThread()) {
    if (detached_) return false;
    work();
    return true;
  }
  std::future<void> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return false;
    // The promise lives in the posted call. When the receiver is deleted
    // before the call runs, Qt destroys the call unrun, the promise breaks
    // and the wait below ends all the same.
    auto promise = std::make_shared<std::promise<void>>();
    done = promise->get_future();
    QMetaObject::invokeMethod(
        receiver_, [work, promise] {
          work();
          promise->set_value();
        },
        Qt::QueuedConnection);
  }
  done.wait();
  try {
    done.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void UiThreadBridge::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detached_) return;
    detached_ = true;
  }
  delete receiver_;  // drops every call still queued: their waiters wake
  receiver_ = nullptr;
}

}  // namespace velmora::ui
