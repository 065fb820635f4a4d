/*
 * Runs a dialog template modally and routes its messages to a C++ object. DoModal passes the
 * object as the creation parameter, and DialogProc stores it in the window at WM_INITDIALOG. Later
 * messages find it there until WM_NCDESTROY.
 */
#include "ui/win32/dialog.h"

namespace velmora::ui {

Dialog::Dialog(int templateId, HWND parent) : m_nTemplateId(templateId), m_hParent(parent) {}

INT_PTR Dialog::DoModal() {
  return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nTemplateId), m_hParent, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (message != WM_COMMAND) return FALSE;
  // The high word carries the notification code, so only the low word is compared.
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Dialog*>(lParam);
    ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    // Set before OnInitDialog so that overrides can use the handle.
    self->m_hWnd = hwnd;
    return self->OnInitDialog();
  }
  // Messages before WM_INITDIALOG (WM_SETFONT) get the default processing.
  auto* self = reinterpret_cast<Dialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
  if (!self) return FALSE;
  // Runs before the WM_NCDESTROY cleanup, so the handler still sees m_hWnd.
  const INT_PTR result = self->OnMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrA(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
  }
  return result;
}

}  // namespace velmora::ui
