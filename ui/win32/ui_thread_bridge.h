#pragma once
// The shared call-and-wait bridge (window/ui_call_bridge.h) on the Win32
// message queue: work for the user-interface thread is posted, as a heap
// std::function, to a message-only window of that thread, whose window
// procedure runs and deletes it. Any message loop of the thread (the modal
// dialog's, a message box's) carries it out.
//
// Detach() (user-interface thread, before the window that uses the bridge
// goes away) wakes every waiting caller, deletes the work still queued
// without running it and destroys the message-only window.

#include <memory>

#include "window/toolkit_call_bridge.h"

namespace velmora::ui {

// Create on the user-interface thread.
std::shared_ptr<ToolkitCallBridge> CreateUiThreadBridge();

}  // namespace velmora::ui
