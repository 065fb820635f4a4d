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

#include <windows.h>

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
  static LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void DropQueuedWork();

  HWND receiver_ = nullptr;  // message-only; destroyed by Detach
  std::shared_ptr<UiCallBridge> bridge_;
};

}  // namespace velmora::ui
