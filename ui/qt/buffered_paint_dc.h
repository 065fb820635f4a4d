#pragma once
// An off-screen drawing context over a paint: drawing lands in an image the
// size of the area being repainted (the target's clip box), and the
// destructor copies that image to the target in one block copy, so the screen
// never shows a half-drawn control.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

namespace velmora::ui {

// A rectangle as the drawing code computes it: right and bottom are one past
// the last pixel, and a right edge left of the left edge means empty.
struct Rect {
  int left, top, right, bottom;
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
};

class CBufferedPaintDC {
 public:
  // target: the paint's painter; clipBox: the bounding box of the area to repaint.
  CBufferedPaintDC(QPainter* target, const QRect& clipBox);
  ~CBufferedPaintDC();
  CBufferedPaintDC(const CBufferedPaintDC&) = delete;
  CBufferedPaintDC& operator=(const CBufferedPaintDC&) = delete;

  // A solid rectangle in colour, drawn whole (no brush, no blending).
  void FillSolidRect(const Rect& rect, const QColor& colour);
  // Restricts the following drawing to rect (replacing any earlier clip).
  void SelectClipRect(const Rect& rect);
  void SetTextColor(const QColor& colour);
  // One line of text centred horizontally and vertically in rect, no background.
  void DrawCenteredText(const QString& text, const Rect& rect);

  bool IsValid() const { return m_dc.isActive(); }

 private:
  QImage m_bmpOffscreen;
  QPainter* m_pTargetDC;
  QRect m_rcArea;
  QPainter m_dc;
};

}  // namespace velmora::ui
