/*
 * Paints a progress bar with centred text over a widget whose events it filters. SubclassWindow
 * has to come first: without a window SetPos returns -1 and stores nothing. SetPos turns the
 * position into a length in pixels and asks the bridge for a repaint only when that length
 * changes. OnPaint works from the stored range and position, not from that length, and draws the
 * text once for each part of the bar, so its colour switches at the edge.
 */
#include "ui/percent_progress_ctrl.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QResizeEvent>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ui/buffered_paint_dc.h"

namespace velmora::ui {

namespace {

// Differences of bounds wrap as 32-bit integers, as they would in the
// control's native arithmetic, without overflowing.
std::int32_t Difference(int a, int b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Equal bounds divide by zero and give an infinity or NaN, which TruncateToInt turns into an int;
// DisplayText relies on that.
double Fraction(int pos, int lower, int upper) {
  return static_cast<double>(Difference(pos, lower)) / static_cast<double>(Difference(upper, lower));
}

int TruncateToInt(double value) {
  // Casting NaN or an out-of-range double to int is undefined, so those cases are settled before
  // the cast.
  if (!(value == value)) return 0;
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);  // toward zero
}

}  // namespace

// Position 1 in 0..3 on 200 pixels gives 66. A position outside the range is not clamped: 150 in
// 0..100 gives 300.
int BarLength(int pos, int lower, int upper, int width) {
  if (upper == lower) return 0;
  return TruncateToInt(Fraction(pos, lower, upper) * width);
}

std::string PercentText(double fraction) {
  char text[24];
  std::snprintf(text, sizeof text, "%d%%", TruncateToInt(fraction * 100.0));
  return text;
}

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
  // Positions 10 and 11 of 0..100 on 50 pixels both give length 5, so moving from one to the other
  // is stored without a repaint.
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

// Null counts as empty, and an empty text brings the percentage back.
int CPercentProgressCtrl::SetWindowText(const char* text) {
  const std::string newText = text ? text : "";
  if (newText != m_strText) {
    m_strText = newText;
    if (m_window) m_window->update();
  }
  return 1;
}

// size includes the terminator, and the result is the number of bytes copied. With the three UTF-8
// bytes of "aé" and size 3, count starts at 2, lands on a continuation byte and drops to 1, so
// only "a" is copied.
int CPercentProgressCtrl::GetWindowText(char* buffer, int size) const {
  if (size <= 0) return 0;
  std::size_t count = std::min<std::size_t>(m_strText.size(), static_cast<std::size_t>(size - 1));
  // Back off to the start of a character rather than copy part of one.
  if (count < m_strText.size()) {
    while (count > 0 && (static_cast<unsigned char>(m_strText[count]) & 0xC0) == 0x80) --count;
  }
  std::memcpy(buffer, m_strText.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

std::string CPercentProgressCtrl::DisplayText() const {
  return m_strText.empty() ? PercentText(Fraction(m_nPos, m_nLower, m_nUpper)) : m_strText;
}

bool CPercentProgressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Paint:
      OnPaint(static_cast<QPaintEvent*>(event)->rect());
      // True keeps the widget's own paint handling from running as well.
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
  // QRect::right() is one less than left plus width, so the exclusive edges are computed from the
  // width.
  const Rect r{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
  const int w = r.right - r.left;
  const double f = Fraction(pos, lower, upper);
  {
    CBufferedPaintDC dc(&paint, clipBox);
    const Rect done{r.left, r.top, r.left + TruncateToInt(w * f), r.bottom};
    const Rect remaining{done.right, r.top, r.right, r.bottom};
    dc.FillSolidRect(done, QColor(m_crDone));
    dc.FillSolidRect(remaining, QColor(m_crRemaining));
    const QString text = QString::fromStdString(m_strText.empty() ? PercentText(f) : m_strText);
    // Both passes centre the text in the whole client area, so the two clipped pieces line up as
    // one text.
    dc.SelectClipRect(done);
    dc.SetTextColor(QColor(m_crTextOnDone));
    dc.DrawCenteredText(text, r);
    dc.SelectClipRect(remaining);
    dc.SetTextColor(QColor(m_crTextOnRemaining));
    dc.DrawCenteredText(text, r);
  }  // the off-screen image reaches the screen here, in one copy
}

}  // namespace velmora::ui
