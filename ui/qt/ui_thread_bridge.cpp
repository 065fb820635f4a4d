#include "ui/qt/ui_thread_bridge.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace velmora::ui {

namespace {

class QtCallBridge final : public ToolkitCallBridge {
 public:
  QtCallBridge() : receiver_(new QObject) {
    QPointer<QObject> receiver(receiver_);
    bridge_ = UiCallBridge::Create([receiver](std::function<void()> work) {
      if (!receiver) return false;
      return QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
    });
  }

  ~QtCallBridge() override {
    if (OnUiThread()) {
      Detach();
    } else if (receiver_) {
      bridge_->Detach();
      receiver_->deleteLater();
    }
  }

  void Detach() override {
    bridge_->Detach();  // waiters wake; queued work will not run
    delete receiver_;   // and Qt drops it
    receiver_ = nullptr;
  }

 private:
  QObject* receiver_;  // lives on the user-interface thread; deleted by Detach
};

}  // namespace

std::shared_ptr<ToolkitCallBridge> CreateUiThreadBridge() { return std::make_shared<QtCallBridge>(); }

}  // namespace velmora::ui
