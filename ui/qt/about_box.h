#pragma once
// The about box: the icon, "Velmora Version 1.0" and OK, modal over its owner.

#include <QDialog>

namespace velmora::ui {

class CAboutBox : public QDialog {
 public:
  explicit CAboutBox(QWidget* owner = nullptr);
};

}  // namespace velmora::ui
