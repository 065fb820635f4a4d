#pragma once
// The shared call-and-wait bridge (window/ui_call_bridge.h) on Qt's event
// loop: work for the user-interface thread is queued as a call on a QObject
// that lives there. Detach() also deletes that object, so queued work is
// dropped unrun.

#include <memory>

#include "window/toolkit_call_bridge.h"

namespace velmora::ui {

// Create on the user-interface thread.
std::shared_ptr<ToolkitCallBridge> CreateUiThreadBridge();

}  // namespace velmora::ui
