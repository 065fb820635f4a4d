#pragma once
// The shared call-and-wait bridge (window/ui_call_bridge.h) on Qt's event
// loop: work for the user-interface thread is queued as a call on a QObject
// that lives there. Detach() also deletes that object, so queued work is
// dropped unrun.

#include <QObject>

#include <functional>
#include <memory>

#include "window/ui_call_bridge.h"

namespace velmora::ui {

class UiThreadBridge {
 public:
  // Create on the user-interface thread.
  static std::shared_ptr<UiThreadBridge> Create();
  ~UiThreadBridge();
  UiThreadBridge(const UiThreadBridge&) = delete;
  UiThreadBridge& operator=(const UiThreadBridge&) = delete;

  bool Call(const std::function<void()>& work) { return bridge_->Call(work); }
  void Post(const std::function<void()>& work) { bridge_->Post(work); }
  void ReleaseWaiters() { bridge_->ReleaseWaiters(); }
  // User-interface thread only.
  void Detach();
  bool OnUiThread() const { return bridge_->OnUiThread(); }

 private:
  UiThreadBridge();
  QObject* receiver_;  // lives on the user-interface thread; deleted by Detach
  std::shared_ptr<UiCallBridge> bridge_;
};

}  // namespace velmora::ui
