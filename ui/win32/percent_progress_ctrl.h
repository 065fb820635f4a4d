#pragma once
// The progress bar of the main window: it takes over the native progress
// control (control 1001) and draws one bar in two solid colours, the done part
// from the left and the remaining part to the right, with one line of text
// centred over the whole control (the percentage, or the control's window
// text when it has one) in one colour over each part, split exactly at the
// boundary. Every paint is composed off-screen (CBufferedPaintDC).
//
// SetPos may be called from any thread. It stores the position, and only when
// the bar length in whole pixels changes does it repaint, synchronously: on
// the user-interface thread directly, from another thread through the
// window's UiThreadBridge while the caller waits. The native control's own
// range and position are never set.

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "ui/win32/ui_thread_bridge.h"

namespace velmora::ui {

class CPercentProgressCtrl {
 public:
  CPercentProgressCtrl();
  ~CPercentProgressCtrl();
  CPercentProgressCtrl(const CPercentProgressCtrl&) = delete;
  CPercentProgressCtrl& operator=(const CPercentProgressCtrl&) = delete;

  // Binds the object to a native progress control, subclassing it with an
  // 8-bit window procedure, so that its window text arrives and is answered
  // in the system's 8-bit code page. Repaints asked for by other threads go
  // through bridge. User-interface thread.
  bool SubclassWindow(HWND hwnd, std::shared_ptr<UiThreadBridge> bridge);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Stores the bounds; repaints nothing.
  void SetRange(int nLower, int nUpper);
  // Returns the previous position, or -1 (storing nothing) without a window.
  int SetPos(int nPos);

  int GetPos() const { return m_nPos; }
  int BarWidth() const { return m_nBarWidth; }
  // Paints through WM_PAINT so far, and the area the last paint composed.
  int PaintCount() const { return m_nPaintCount; }
  RECT LastPaintArea() const { return m_rcLastPaint; }
  COLORREF DoneColour() const { return m_crDone; }
  COLORREF RemainingColour() const { return m_crRemaining; }
  COLORREF TextOnDoneColour() const { return m_crTextOnDone; }
  COLORREF TextOnRemainingColour() const { return m_crTextOnRemaining; }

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
  void Paint(HDC target, int lower, int upper, int pos);
  void RedrawNow();
  void Unsubclass();

  std::atomic<int> m_nPos{0};
  std::atomic<int> m_nUpper{100};
  std::atomic<int> m_nLower{0};
  std::string m_strText;  // user-interface thread only
  std::atomic<int> m_nBarWidth{-1};
  const COLORREF m_crDone = RGB(255, 186, 0);
  const COLORREF m_crRemaining = RGB(24, 80, 224);
  const COLORREF m_crTextOnRemaining = RGB(250, 250, 250);
  const COLORREF m_crTextOnDone;  // the window background colour, read once by the constructor

  std::atomic<HWND> m_hWnd{nullptr};  // read by other threads
  WNDPROC m_pfnSuper = nullptr;       // the native control's window procedure
  std::shared_ptr<UiThreadBridge> m_bridge;
  std::atomic<int> m_nPaintCount{0};
  RECT m_rcLastPaint{};
};

}  // namespace velmora::ui
