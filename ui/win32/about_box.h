#pragma once
// The about box (dialog template 100): the icon, "Velmora Version 1.0" and
// OK. It has no handlers of its own; OK, Enter, Escape and its close box end it.

#include <windows.h>

#include "ui/win32/dialog.h"

namespace velmora::ui {

class CAboutBox : public Dialog {
 public:
  // owner stays disabled while the box runs.
  explicit CAboutBox(HWND owner);
};

}  // namespace velmora::ui
