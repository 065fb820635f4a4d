/*
 * Builds a fixed-size dialog from a resource template. The dialog font is set first, its metrics
 * turn template units into pixels, and each template entry becomes a child widget that the dialog
 * owns.
 */
#include "ui/qt/about_box.h"

#include <QLabel>
#include <QPushButton>

#include "res/dialog_templates.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"

namespace velmora::ui {

CAboutBox::CAboutBox(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromUtf8(res::kAboutBox.caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  // Must follow setFont: font() would otherwise return another font, and its metrics would scale
  // the whole layout.
  const DialogUnits du(font());
  setFixedSize(du.X(res::kAboutBox.cx), du.Y(res::kAboutBox.cy));
  for (const res::ControlTemplate& control : res::kAboutControls) {
    const QRect where = du.Rect(control.x, control.y, control.cx, control.cy);
    if (control.kind == res::ControlKind::kIcon) {
      auto* icon = new QLabel(this);
      icon->setPixmap(AppIcon().pixmap(where.size()));
      icon->setGeometry(where);
    } else if (control.kind == res::ControlKind::kStaticText) {
      auto* text = new QLabel(QString::fromUtf8(control.text), this);
      text->setTextFormat(Qt::PlainText);  // no prefix characters
      text->setGeometry(where);
    } else {
      // Any kind other than icon or static text ends up here as a button; clicking it, or Enter as
      // the default, closes the box as accepted.
      auto* ok = new QPushButton(QString::fromUtf8(control.text), this);
      ok->setGeometry(where);
      ok->setDefault(true);
      ok->setObjectName(QStringLiteral("IDOK"));
      connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
  }
}

}  // namespace velmora::ui
