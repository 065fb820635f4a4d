#pragma once
// Dialog units to pixels, from the dialog font's metrics: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth
// of its character height.

#include <QFont>
#include <QRect>

namespace velmora::ui {

// The dialogs' font. The templates name "MS Sans Serif" at 8 points, which
// Linux does not have; the closest is the system's sans-serif (DejaVu Sans on
// Debian) at 8 points.
QFont DialogFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int cx, int cy) const;

 private:
  double baseWidth_;   // average character width in pixels
  double baseHeight_;  // character height in pixels
};

}  // namespace velmora::ui
