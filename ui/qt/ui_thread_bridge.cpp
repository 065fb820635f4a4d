#include "ui/qt/ui_thread_bridge.h"

#include <QMetaObject>
#include <QPointer>

namespace velmora::ui {

UiThreadBridge::UiThreadBridge() : receiver_(new QObject) {
  QPointer<QObject> receiver(receiver_);
  bridge_ = UiCallBridge::Create([receiver](std::function<void()> work) {
    if (!receiver) return false;
    return QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
  });
}

std::shared_ptr<UiThreadBridge> UiThreadBridge::Create() {
  return std::shared_ptr<UiThreadBridge>(new UiThreadBridge);
}

UiThreadBridge::~UiThreadBridge() {
  if (OnUiThread()) {
    Detach();
  } else if (receiver_) {
    bridge_->Detach();
    receiver_->deleteLater();
  }
}

void UiThreadBridge::Detach() {
  bridge_->Detach();  // waiters wake; queued work will not run
  delete receiver_;   // and Qt drops it
  receiver_ = nullptr;
}

}  // namespace velmora::ui
