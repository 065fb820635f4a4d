#pragma once
// A standard control (the port list, START/STOP) as Microsoft Active
// Accessibility sees it, with the name, role and description the window
// gives it. The system's own object for such a control names it from a label
// before it, which the window has none of (the port list then has no name at
// all), and some systems answer only the generic client role and the window
// text. Everything else (where it sits, its state, its children, its default
// action) is the system's standard object's.
//
// NameControl hands one out for WM_GETOBJECT with OBJID_CLIENT and detaches
// it when the control goes; a client may hold it longer, and then gets
// CO_E_OBJNOTCONNECTED. User-interface thread.

#include <windows.h>

#include <string>

namespace velmora::ui {

struct ControlAccessibility {
  std::string name;         // UTF-8; empty: the control's text (a button's START or STOP)
  std::string description;  // UTF-8; empty: none
  long role = 0;            // ROLE_SYSTEM_COMBOBOX, ROLE_SYSTEM_PUSHBUTTON, ...
  bool textIsValue = false;  // the control's text is its value (the port shown in a closed list)
};

// Gives control these for as long as it exists. False when the control is
// no window, or it cannot be subclassed.
bool NameControl(HWND control, ControlAccessibility accessibility);

}  // namespace velmora::ui
