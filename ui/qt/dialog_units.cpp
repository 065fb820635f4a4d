/*
 * Measures a font once, then scales template units to whole pixels.
 */
#include "ui/qt/dialog_units.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora::ui {

QFont DialogFont() {
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetricsF metrics(font);
  // The average width of the 52 Latin letters, as dialog layout has always measured it.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The sum over 26 is twice the average, so this adds half a pixel: 364 gives (14 + 1) / 2 = 7.5.
  baseWidth_ = (metrics.horizontalAdvance(letters) / 26.0 + 1.0) / 2.0;
  baseHeight_ = metrics.height();
}

int DialogUnits::X(int units) const { return static_cast<int>(std::lround(units * baseWidth_ / 4.0)); }
int DialogUnits::Y(int units) const { return static_cast<int>(std::lround(units * baseHeight_ / 8.0)); }

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
  // Rounds edges, not sizes, so adjoining controls still meet: with baseWidth_ 6, x 1 and cx 1
  // span pixels 2 to 3.
  return QRect(X(x), Y(y), X(x + cx) - X(x), Y(y + cy) - Y(y));
}

}  // namespace velmora::ui
