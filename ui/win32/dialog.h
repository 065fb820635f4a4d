#pragma once
// A modal dialog built from a dialog template of this program's resources,
// with a per-class message dispatch: the one dialog procedure finds the
// object and hands each message to its OnMessage, whose result is the dialog
// procedure's (FALSE: the dialog manager's default processing).
//
// By default OK (Enter) and Cancel (Escape, or closing, which the dialog
// manager turns into Cancel) end the dialog with their command id.

#include <windows.h>

namespace velmora::ui {

class Dialog {
 public:
  Dialog(int templateId, HWND parent);
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the dialog, runs it until it ends and destroys it; returns the
  // value it ended with, or -1 when it could not be created.
  INT_PTR DoModal();

  HWND m_hWnd = nullptr;  // while the dialog exists

 protected:
  // WM_INITDIALOG: nonzero lets the dialog manager focus the first control.
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnOK() { ::EndDialog(m_hWnd, IDOK); }
  virtual void OnCancel() { ::EndDialog(m_hWnd, IDCANCEL); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  const int m_nTemplateId;
  const HWND m_hParent;
};

}  // namespace velmora::ui
