/*
 * Collects seven PNG sizes in one icon, letting Qt choose among them.
 */
#include "ui/qt/app_icon.h"

namespace velmora::ui {

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icons/velmora-%1.png").arg(size));
  return icon;
}

}  // namespace velmora::ui
