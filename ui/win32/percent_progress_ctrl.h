#pragma once
// The progress bar of the main window: it takes over the native progress
// control (control 1001) and draws one bar in two solid colours, the done part
// from the left and the remaining part to the right, with one line of text
// centred over the whole control (the percentage, or the control's window
// text when it has one) in one colour over each part, split exactly at the
// boundary. Every paint is composed off-screen (CBufferedPaintDC).
//
// What it holds and when it repaints are the shared PercentBarState's; a
// repaint runs on the user-interface thread directly, or from another thread
// through the window's call bridge while the caller waits. The native
// control's own range and position are never set.
//
// To Microsoft Active Accessibility it answers as a progress bar of its own
// (PercentProgressAccessible, for WM_GETOBJECT with OBJID_CLIENT), whose
// value is the text it shows; each repaint for a new position and each new
// window text raise EVENT_OBJECT_VALUECHANGE.

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "ui/win32/ui_thread_bridge.h"
#include "window/percent_bar_state.h"

namespace velmora::ui {

class PercentProgressAccessible;

COLORREF ToColorRef(const BarColour& colour);

class CPercentProgressCtrl : public PercentBarState {
 public:
  CPercentProgressCtrl();
  ~CPercentProgressCtrl() override;

  // Binds the object to a native progress control, subclassing it with an
  // 8-bit window procedure, so that its window text arrives and is answered
  // in the system's 8-bit code page. Repaints asked for by other threads go
  // through bridge. User-interface thread.
  bool SubclassWindow(HWND hwnd, std::shared_ptr<ToolkitCallBridge> bridge);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Tells assistive technology text once: it becomes the bar's description,
  // with a description change and an alert raised. User-interface thread.
  void Announce(const std::string& text);
  const std::string& Announcement() const { return m_strAnnouncement; }

  // Paints through WM_PAINT so far, and the area the last paint composed.
  int PaintCount() const { return m_nPaintCount; }
  RECT LastPaintArea() const { return m_rcLastPaint; }

 protected:
  void RedrawNow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnEraseBkgnd(HDC dc);
  void OnPaint();
  void OnPrintClient(HDC dc);
  void OnSize(UINT type, int cx, int cy);
  void OnSetText(const char* text);
  LRESULT OnGetText(WPARAM size, char* buffer);
  LRESULT OnGetObject(WPARAM flags, LPARAM objectId);
  void NotifyValueChanged() const;
  void Paint(HDC target, const BarFrame& frame);
  void Unsubclass();

  std::atomic<HWND> m_hWnd{nullptr};  // read by other threads
  WNDPROC m_pfnSuper = nullptr;       // the native control's window procedure
  std::shared_ptr<ToolkitCallBridge> m_bridge;
  std::atomic<int> m_nPaintCount{0};
  RECT m_rcLastPaint{};
  std::string m_strAnnouncement;  // user-interface thread only
  PercentProgressAccessible* m_pAccessible = nullptr;  // made at the first WM_GETOBJECT
};

}  // namespace velmora::ui
