#include "ui/qt/percent_progress_ctrl.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QResizeEvent>

#include "ui/qt/buffered_paint_dc.h"
#include "window/progress_math.h"

namespace velmora::ui {

namespace {

// The background of edit fields and lists (the palette's Base), read once.
BarColour EditFieldBackground() {
  const QColor base = QApplication::palette().color(QPalette::Base);
  return BarColour{static_cast<std::uint8_t>(base.red()), static_cast<std::uint8_t>(base.green()),
                   static_cast<std::uint8_t>(base.blue())};
}

}  // namespace

QColor ToQColor(const BarColour& colour) { return QColor(colour.red, colour.green, colour.blue); }

CPercentProgressCtrl::CPercentProgressCtrl() : PercentBarState(EditFieldBackground()) {}

CPercentProgressCtrl::~CPercentProgressCtrl() {
  Unbind();
  if (m_window) m_window->removeEventFilter(this);
}

void CPercentProgressCtrl::SubclassWindow(QWidget* window, std::shared_ptr<ToolkitCallBridge> bridge) {
  m_window = window;
  m_bridge = std::move(bridge);
  // No background erase: the paint covers the whole repainted area.
  window->setAttribute(Qt::WA_OpaquePaintEvent);
  window->setAutoFillBackground(false);
  window->installEventFilter(this);
  QObject::connect(window, &QObject::destroyed, this, [this] { Unbind(); });
  Bind(window->width());
}

// Repaints the whole control and returns once the paint has run.
void CPercentProgressCtrl::RedrawNow() {
  if (!m_bridge) return;
  m_bridge->Call([this] {
    if (m_window) m_window->repaint();
  });
}

int CPercentProgressCtrl::SetWindowText(const char* text) {
  if (StoreText(text) && m_window) m_window->update();
  return 1;
}

int CPercentProgressCtrl::GetWindowText(char* buffer, int size) const { return CopyWindowText(Text(), buffer, size); }

bool CPercentProgressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Paint:
      OnPaint(static_cast<QPaintEvent*>(event)->rect());
      return true;
    case QEvent::Resize:
      OnClientResized(m_window->width());
      return false;  // the widget's own handling goes on
    default:
      return false;
  }
}

void CPercentProgressCtrl::OnPaint(const QRect& clipBox) {
  ++m_nPaintCount;
  m_rcLastPaint = clipBox;
  QPainter paint(m_window);
  const std::optional<BarFrame> frame = Frame();
  if (!frame) return;  // the paint ends without drawing
  const QRect client = m_window->rect();
  const Rect r{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  {
    CBufferedPaintDC dc(&paint, clipBox);
    const Rect done{r.left, r.top, r.left + frame->DoneWidth(r.right - r.left), r.bottom};
    const Rect remaining{done.right, r.top, r.right, r.bottom};
    dc.FillSolidRect(done, ToQColor(DoneColour()));
    dc.FillSolidRect(remaining, ToQColor(RemainingColour()));
    const QString text = QString::fromStdString(frame->text);
    dc.SelectClipRect(done);
    dc.SetTextColor(ToQColor(TextOnDoneColour()));
    dc.DrawCenteredText(text, r);
    dc.SelectClipRect(remaining);
    dc.SetTextColor(ToQColor(TextOnRemainingColour()));
    dc.DrawCenteredText(text, r);
  }  // the off-screen image reaches the screen here, in one copy
}

}  // namespace velmora::ui
