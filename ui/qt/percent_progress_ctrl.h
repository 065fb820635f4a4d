#pragma once
// The progress bar of the main window: one bar in two solid colours, the done
// part from the left and the remaining part to the right, with one line of
// text centred over the whole control (the percentage, or the control's window
// text when it has one) drawn in one colour over each part, split exactly at
// the boundary. Every paint is composed off-screen.
//
// It takes over a placeholder widget of the dialog (control 1001) the way a
// subclass takes over a native control: SubclassWindow binds it, and from
// then on it handles that widget's paint, erase and size events.
//
// SetPos may be called from any thread. It stores the position, and only when
// the bar length in whole pixels changes does it repaint, synchronously: on
// the user-interface thread directly, from another thread through the
// window's UiThreadBridge while the caller waits.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

#include "ui/qt/ui_thread_bridge.h"
#include "window/progress_math.h"

namespace velmora::ui {

// A colour as red, green and blue bytes.
constexpr QRgb RGB(int r, int g, int b) { return qRgb(r, g, b); }

class CPercentProgressCtrl : public QObject {
 public:
  CPercentProgressCtrl();
  ~CPercentProgressCtrl() override;

  // Binds the control to its window; repaints from other threads go through bridge.
  void SubclassWindow(QWidget* window, std::shared_ptr<UiThreadBridge> bridge);
  QWidget* Window() const { return m_window; }

  void SetRange(int nLower, int nUpper);
  // Returns the previous position, or -1 (storing nothing) before the binding.
  int SetPos(int nPos);

  // The window text, in the system's 8-bit encoding (UTF-8 here). A null text
  // counts as empty. Returns nonzero, as the default handling does.
  int SetWindowText(const char* text);
  // Copies at most size - 1 bytes and a terminating zero, never the first
  // bytes of a character without the rest; returns the bytes copied.
  int GetWindowText(char* buffer, int size) const;

  // The text the next paint shows: the window text, or the percentage.
  std::string DisplayText() const;
  int GetPos() const { return m_nPos; }
  int BarWidth() const { return m_nBarWidth; }
  int PaintCount() const { return m_nPaintCount; }
  QRect LastPaintArea() const { return m_rcLastPaint; }
  QColor DoneColour() const { return QColor(m_crDone); }
  QColor RemainingColour() const { return QColor(m_crRemaining); }
  QColor TextOnDoneColour() const { return QColor(m_crTextOnDone); }
  QColor TextOnRemainingColour() const { return QColor(m_crTextOnRemaining); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnPaint(const QRect& clipBox);
  void OnSize();
  void RedrawNow();

  std::atomic<int> m_nPos{0};
  std::atomic<int> m_nUpper{100};
  std::atomic<int> m_nLower{0};
  std::string m_strText;  // user-interface thread only
  std::atomic<int> m_nBarWidth{-1};
  const QRgb m_crDone = RGB(255, 186, 0);
  const QRgb m_crRemaining = RGB(24, 80, 224);
  const QRgb m_crTextOnRemaining = RGB(250, 250, 250);
  const QRgb m_crTextOnDone;  // the background of edit fields and lists (the palette's Base), read once here

  QPointer<QWidget> m_window;            // user-interface thread only
  std::atomic<bool> m_bHasWindow{false};  // what other threads test instead
  std::atomic<int> m_nClientWidth{0};     // kept on size changes for other threads
  std::shared_ptr<UiThreadBridge> m_bridge;
  std::atomic<int> m_nPaintCount{0};
  QRect m_rcLastPaint;  // the area the last paint composed
};

}  // namespace velmora::ui
