#include "ui/qt/buffered_paint_dc.h"

namespace velmora::ui {

CBufferedPaintDC::CBufferedPaintDC(QPainter* target, const QRect& clipBox)
    : m_pTargetDC(target), m_rcArea(clipBox) {
  if (m_rcArea.isEmpty()) return;
  const qreal ratio = target->device() ? target->device()->devicePixelRatioF() : 1.0;
  m_bmpOffscreen = QImage(m_rcArea.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  if (m_bmpOffscreen.isNull()) return;  // no surface: this paint draws nothing and copies nothing
  m_bmpOffscreen.setDevicePixelRatio(ratio);
  m_dc.begin(&m_bmpOffscreen);
  // Drawing at the target's coordinates lands in the image.
  m_dc.translate(-m_rcArea.topLeft());
}

CBufferedPaintDC::~CBufferedPaintDC() {
  if (!m_dc.isActive()) return;
  m_dc.end();
  m_pTargetDC->drawImage(m_rcArea.topLeft(), m_bmpOffscreen);
}

void CBufferedPaintDC::FillSolidRect(const Rect& rect, const QColor& colour) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  m_dc.save();
  m_dc.setCompositionMode(QPainter::CompositionMode_Source);
  m_dc.fillRect(rect.ToQRect(), colour);
  m_dc.restore();
}

void CBufferedPaintDC::SelectClipRect(const Rect& rect) {
  // The clip is given in the control's coordinates, like everything drawn
  // here; the painter maps it onto the image with the same offset.
  const QRect clip = rect.right > rect.left ? rect.ToQRect() : QRect();
  m_dc.setClipRect(clip, Qt::ReplaceClip);
}

void CBufferedPaintDC::SetTextColor(const QColor& colour) { m_dc.setPen(colour); }

void CBufferedPaintDC::DrawCenteredText(const QString& text, const Rect& rect) {
  m_dc.drawText(rect.ToQRect(), Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace velmora::ui
