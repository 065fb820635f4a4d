#pragma once
// The progress bar of the main window: one bar in two solid colours, the done
// part from the left and the remaining part to the right, with one line of
// text centred over the whole control (the percentage, or the control's window
// text when it has one) drawn in one colour over each part, split exactly at
// the boundary. Every paint is composed off-screen.
//
// It takes over a placeholder widget of the dialog (control 1001) the way a
// subclass takes over a native control: SubclassWindow binds it, and from
// then on it handles that widget's paint, erase and size events. What it
// holds and when it repaints are the shared PercentBarState's; a repaint
// asked for from another thread runs through the window's call bridge
// while the caller waits.
//
// To assistive technology the bar is a progress bar (QAccessible::ProgressBar
// with a value interface): its name, its value and the text it shows, and as
// its description the last download result announced. Each repaint for a new
// position and each new window text raise a value change; Announce raises a
// description change and an alert (with Qt 6.8 and later also an announcement).

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

#include "ui/qt/ui_thread_bridge.h"
#include "window/percent_bar_state.h"

namespace velmora::ui {

QColor ToQColor(const BarColour& colour);

class CPercentProgressCtrl : public QObject, public PercentBarState {
 public:
  CPercentProgressCtrl();
  ~CPercentProgressCtrl() override;

  // Binds the control to its window; repaints from other threads go through bridge.
  void SubclassWindow(QWidget* window, std::shared_ptr<ToolkitCallBridge> bridge);
  QWidget* Window() const { return m_window; }

  // The window text, in the system's 8-bit encoding (UTF-8 here). A null text
  // counts as empty. Returns nonzero, as the default handling does.
  int SetWindowText(const char* text);
  // Copies at most size - 1 bytes and a terminating zero, never the first
  // bytes of a character without the rest; returns the bytes copied.
  int GetWindowText(char* buffer, int size) const;

  // Tells assistive technology text once (the description changes with it).
  void Announce(const std::string& text);
  const std::string& Announcement() const { return m_strAnnouncement; }

  int PaintCount() const { return m_nPaintCount; }
  QRect LastPaintArea() const { return m_rcLastPaint; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void RedrawNow() override;

 private:
  void OnPaint(const QRect& clipBox);
  void NotifyValueChanged();

  QPointer<QWidget> m_window;  // user-interface thread only
  std::shared_ptr<ToolkitCallBridge> m_bridge;
  std::atomic<int> m_nPaintCount{0};
  QRect m_rcLastPaint;  // the area the last paint composed
  std::string m_strAnnouncement;  // user-interface thread only
};

}  // namespace velmora::ui
