#include "ui/qt/percent_progress_ctrl.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QResizeEvent>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ui/qt/buffered_paint_dc.h"

namespace velmora::ui {

CPercentProgressCtrl::CPercentProgressCtrl()
    : m_crTextOnDone(QApplication::palette().color(QPalette::Base).rgb()) {
  m_strText.clear();
}

CPercentProgressCtrl::~CPercentProgressCtrl() {
  m_bHasWindow = false;
  if (m_window) m_window->removeEventFilter(this);
}

void CPercentProgressCtrl::SubclassWindow(QWidget* window, std::shared_ptr<UiThreadBridge> bridge) {
  m_window = window;
  m_bridge = std::move(bridge);
  // No background erase: the paint covers the whole repainted area.
  window->setAttribute(Qt::WA_OpaquePaintEvent);
  window->setAutoFillBackground(false);
  window->installEventFilter(this);
  m_nClientWidth = window->width();
  QObject::connect(window, &QObject::destroyed, this, [this] { m_bHasWindow = false; });
  m_bHasWindow = true;
}

void CPercentProgressCtrl::SetRange(int nLower, int nUpper) {
  m_nLower = nLower;
  m_nUpper = nUpper;
}

int CPercentProgressCtrl::SetPos(int nPos) {
  if (!m_bHasWindow) return -1;
  const int previous = m_nPos.exchange(nPos);
  const int length = BarLength(nPos, m_nLower, m_nUpper, m_nClientWidth);
  if (m_nBarWidth.exchange(length) != length) RedrawNow();
  return previous;
}

// Repaints the whole control and returns once the paint has run.
void CPercentProgressCtrl::RedrawNow() {
  if (!m_bridge) return;
  m_bridge->Call([this] {
    if (m_window) m_window->repaint();
  });
}

int CPercentProgressCtrl::SetWindowText(const char* text) {
  const std::string newText = text ? text : "";
  if (newText != m_strText) {
    m_strText = newText;
    if (m_window) m_window->update();
  }
  return 1;
}

int CPercentProgressCtrl::GetWindowText(char* buffer, int size) const {
  return CopyWindowText(m_strText, buffer, size);
}

std::string CPercentProgressCtrl::DisplayText() const {
  return m_strText.empty() ? PercentText(ProgressFraction(m_nPos, m_nLower, m_nUpper)) : m_strText;
}

bool CPercentProgressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Paint:
      OnPaint(static_cast<QPaintEvent*>(event)->rect());
      return true;
    case QEvent::Resize:
      OnSize();
      return false;  // the widget's own handling goes on
    default:
      return false;
  }
}

void CPercentProgressCtrl::OnSize() {
  m_nClientWidth = m_window->width();
  m_nBarWidth = -1;  // the next SetPos repaints whatever the position
}

void CPercentProgressCtrl::OnPaint(const QRect& clipBox) {
  ++m_nPaintCount;
  m_rcLastPaint = clipBox;
  QPainter paint(m_window);
  const int lower = m_nLower, upper = m_nUpper, pos = m_nPos;  // read once, before drawing
  if (!(lower < upper)) return;  // the paint ends without drawing
  const QRect client = m_window->rect();
  const Rect r{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  const int w = r.right - r.left;
  const double f = ProgressFraction(pos, lower, upper);
  {
    CBufferedPaintDC dc(&paint, clipBox);
    const Rect done{r.left, r.top, r.left + TruncateToInt(w * f), r.bottom};
    const Rect remaining{done.right, r.top, r.right, r.bottom};
    dc.FillSolidRect(done, QColor(m_crDone));
    dc.FillSolidRect(remaining, QColor(m_crRemaining));
    const QString text = QString::fromStdString(m_strText.empty() ? PercentText(f) : m_strText);
    dc.SelectClipRect(done);
    dc.SetTextColor(QColor(m_crTextOnDone));
    dc.DrawCenteredText(text, r);
    dc.SelectClipRect(remaining);
    dc.SetTextColor(QColor(m_crTextOnRemaining));
    dc.DrawCenteredText(text, r);
  }  // the off-screen image reaches the screen here, in one copy
}

}  // namespace velmora::ui
