#pragma once
// What a window and its bar use of a toolkit's call-and-wait bridge: the
// shared UiCallBridge (window/ui_call_bridge.h) over the queue of the
// toolkit's user-interface thread. Each toolkit makes the queue and says how
// it lets go of it in Detach.

#include <functional>
#include <memory>

#include "window/ui_call_bridge.h"

namespace velmora {

class ToolkitCallBridge {
 public:
  virtual ~ToolkitCallBridge() = default;
  ToolkitCallBridge(const ToolkitCallBridge&) = delete;
  ToolkitCallBridge& operator=(const ToolkitCallBridge&) = delete;

  bool Call(const std::function<void()>& work) { return bridge_->Call(work); }
  void Post(const std::function<void()>& work) { bridge_->Post(work); }
  void ReleaseWaiters() { bridge_->ReleaseWaiters(); }
  bool OnUiThread() const { return bridge_->OnUiThread(); }
  // User-interface thread only: wakes every waiting caller, and queued work
  // never runs.
  virtual void Detach() = 0;

 protected:
  ToolkitCallBridge() = default;

  std::shared_ptr<UiCallBridge> bridge_;  // set by the toolkit's constructor
};

}  // namespace velmora
