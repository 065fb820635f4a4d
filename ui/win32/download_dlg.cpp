#include "ui/win32/download_dlg.h"

#include <oleacc.h>

#include <algorithm>

#include "ui/win32/resource_numbers.h"
#include "ui/win32/about_box.h"
#include "ui/win32/app_name.h"
#include "platform/win32/utf16.h"
#include "ui/win32/control_accessible.h"
#include "ui/win32/gdi_scope.h"
#include "window/accessible_text.h"
#include "window/icon_position.h"

namespace velmora::ui {

namespace {

HINSTANCE ThisModule() { return ::GetModuleHandleA(nullptr); }

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The DPI of the screen the window is on (Windows 10 tells it per window;
// before, every screen has the system's), through GetProcAddress so that
// the program still starts on Windows 7.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window)) return dpi;
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The icon drawn from the size the icon file has for that DPI (32 or 16
// pixels at 96 DPI), not a 32-pixel one stretched.
HICON LoadIconAt(UINT dpi, int sizeAt96) {
  const int size = ::MulDiv(sizeAt96, static_cast<int>(dpi), 96);
  return static_cast<HICON>(
      ::LoadImageA(ThisModule(), MAKEINTRESOURCEA(res::IDR_MAINFRAME), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

CDownloadDlg::CDownloadDlg(HWND parent, DownloadDlgOptions options)
    : Dialog(res::IDD_DOWNLOAD_DIALOG, parent), m_options(std::move(options)) {
  m_strFirmwareFile.clear();
  m_hIcon = ::LoadIconA(ThisModule(), MAKEINTRESOURCEA(res::IDR_MAINFRAME));
  m_strFirmwareFile = "qor.bin";
}

CDownloadDlg::~CDownloadDlg() { m_controller.reset(); }

BOOL CDownloadDlg::OnInitDialog() {
  const std::shared_ptr<ToolkitCallBridge> bridge = CreateUiThreadBridge();
  DownloadWindowWidgets& widgets = *this;
  m_controller = std::make_unique<DownloadWindowController>(widgets, m_progress, bridge, m_header, m_strFirmwareFile,
                                                            ApplicationName(), m_options);
  m_progress.SubclassWindow(::GetDlgItem(m_hWnd, res::IDC_PROGRESS), bridge);
  DoDataExchange();
  NameControls();
  AddAboutEntry();
  SetIconsForDpi(WindowDpi(m_hWnd));
  return m_controller->OnInitDialog();  // selects the first port
}

// The title bar's, the task bar's and the minimised window's icons at the
// screen's DPI; the ones they replace are destroyed.
void CDownloadDlg::SetIconsForDpi(UINT dpi) {
  const HICON big = LoadIconAt(dpi, 32), small = LoadIconAt(dpi, 16);
  if (!big || !small) {
    if (big) ::DestroyIcon(big);
    if (small) ::DestroyIcon(small);
    return;
  }
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  DestroyDpiIcons();
  m_hIcon = m_dpiIcons[0] = big;
  m_dpiIcons[1] = small;
}

void CDownloadDlg::DestroyDpiIcons() {
  for (HICON& icon : m_dpiIcons) {
    if (icon) ::DestroyIcon(icon);
    icon = nullptr;
  }
}

// Moved to a screen of another DPI (per-monitor awareness, see the
// manifest): the window takes the size and place Windows suggests and its
// icons are loaded anew; the dialog manager scales the font and controls.
void CDownloadDlg::OnDpiChanged(UINT dpi, const RECT& suggested) {
  ::SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SetIconsForDpi(dpi);
}

// Binds control 1000 to the port list (control 1001, the bar, is bound with the bridge).
void CDownloadDlg::DoDataExchange() { m_portCombo = ::GetDlgItem(m_hWnd, res::IDC_PORT_COMBO); }

// The port list and START/STOP as the Qt window names them for assistive
// technology: the list has no label on screen to be named after.
void CDownloadDlg::NameControls() {
  NameControl(m_portCombo, {kPortListAccessibleName, "", ROLE_SYSTEM_COMBOBOX, true});
  NameControl(::GetDlgItem(m_hWnd, res::IDC_START_STOP),
              {"", kStartStopAccessibleDescription, ROLE_SYSTEM_PUSHBUTTON, false});
}

// A separator and "&About Velmora..." (command 16) at the end of the system
// menu; nothing when the string is missing or empty.
void CDownloadDlg::AddAboutEntry() {
  const HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
  char text[128];
  if (!menu || ::LoadStringA(ThisModule(), res::IDS_ABOUTBOX, text, sizeof text) <= 0) return;
  ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuA(menu, MF_STRING, res::IDM_ABOUTBOX, text);
}

// Each port under its name, which the closed box shows; the opened list
// draws its label, what the platform tells of what is behind it
// ("COM7 \u2014 USB Serial Port (FTDI) (A50285BI)").
void CDownloadDlg::FillPortList(const std::vector<PortInfo>& ports, int selected) {
  m_portLabels.clear();
  ::SendMessageW(m_portCombo, CB_RESETCONTENT, 0, 0);
  for (const PortInfo& port : ports) {
    m_portLabels.push_back(WideFromUtf8(port.Label()));
    const std::wstring name = WideFromUtf8(port.name.empty() ? port.path : port.name);
    ::SendMessageW(m_portCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  ::SendMessageW(m_portCombo, CB_SETCURSEL, selected, 0);
  FitDroppedWidth();
}

// The box keeps its template width; the opened list is as wide as the
// longest label, as far as the screen reaches: it opens at the box's left
// edge and ends at the right edge of the monitor's work area (a long label
// is cut with an ellipsis). Fitted again each time the list opens, since
// the window may have moved.
void CDownloadDlg::FitDroppedWidth() {
  WindowDc dc(m_portCombo);
  dc.Select(reinterpret_cast<HGDIOBJ>(::SendMessageW(m_portCombo, WM_GETFONT, 0, 0)));
  int widest = 0;
  for (const std::wstring& label : m_portLabels) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc.Hdc(), label.c_str(), static_cast<int>(label.size()), &size);
    widest = std::max<int>(widest, size.cx);
  }
  const int margins = 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL) + 8;
  int width = widest + margins;
  RECT box{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetWindowRect(m_portCombo, &box) &&
      ::GetMonitorInfoW(::MonitorFromWindow(m_portCombo, MONITOR_DEFAULTTONEAREST), &monitor)) {
    width = std::min<int>(width, monitor.rcWork.right - box.left);
    width = std::max<int>(width, box.right - box.left);  // never narrower than the box
  }
  ::SendMessageW(m_portCombo, CB_SETDROPPEDWIDTH, width, 0);
}

// The port list is drawn by the window (CBS_OWNERDRAWFIXED): the box part
// with the port's name, the list's items with their labels. A disabled box
// (while a download runs) looks disabled, as the system draws one: grey
// text on the face colour.
bool CDownloadDlg::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.CtlID != static_cast<UINT>(res::IDC_PORT_COMBO)) return false;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0 ||
                        ((item.itemState & ODS_COMBOBOXEDIT) && !::IsWindowEnabled(item.hwndItem));
  const bool selected = !disabled && (item.itemState & ODS_SELECTED) != 0;
  const int background = disabled ? COLOR_BTNFACE : selected ? COLOR_HIGHLIGHT : COLOR_WINDOW;
  const int foreground = disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT;
  ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(background));
  if (item.itemID != static_cast<UINT>(-1) && item.itemID < m_portLabels.size()) {
    std::wstring text;
    if (item.itemState & ODS_COMBOBOXEDIT) {
      wchar_t name[512] = {};
      if (::SendMessageW(m_portCombo, CB_GETLBTEXTLEN, item.itemID, 0) < 512) {
        ::SendMessageW(m_portCombo, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(name));
      }
      text = name;
    } else {
      text = m_portLabels[item.itemID];
    }
    const int mode = ::SetBkMode(item.hDC, TRANSPARENT);
    const COLORREF colour = ::SetTextColor(item.hDC, ::GetSysColor(foreground));
    RECT area = item.rcItem;
    area.left += 2;
    ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    ::SetTextColor(item.hDC, colour);
    ::SetBkMode(item.hDC, mode);
  }
  if ((item.itemState & ODS_FOCUS) && !disabled) ::DrawFocusRect(item.hDC, &item.rcItem);
  return true;
}

INT_PTR CDownloadDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      return OnSysCommand(static_cast<UINT>(wParam), lParam);
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case WM_COMMAND:
      if (OnCommand(wParam)) return TRUE;
      break;
    case WM_CLOSE:
      OnClose();
      return FALSE;  // the dialog manager turns it into Cancel, which ends the dialog
    case WM_ENDSESSION:
      if (wParam) OnClose();  // the session ends: the board's line is released first
      return FALSE;
    case WM_SETCURSOR:
      return OnSetCursor();
    case WM_DRAWITEM:
      if (OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
      break;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return FALSE;  // the dialog manager's default processing rescales the controls
    case WM_DESTROY:
      m_controller.reset();  // no reader thread waits for the window or touches it
      DestroyDpiIcons();
      m_hIcon = ::LoadIconA(ThisModule(), MAKEINTRESOURCEA(res::IDR_MAINFRAME));
      return FALSE;
    default:
      break;
  }
  return Dialog::OnMessage(message, wParam, lParam);
}

bool CDownloadDlg::OnCommand(WPARAM wParam) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (id == res::IDC_START_STOP && code == BN_CLICKED) {
    OnStartStop();
    return true;
  }
  if (id == res::IDC_PORT_COMBO && code == CBN_DROPDOWN) {
    if (m_controller) m_controller->OnPortListOpening();
    FitDroppedWidth();
    return true;
  }
  return false;
}

void CDownloadDlg::OnStartStop() {
  if (m_controller) m_controller->OnStartStop();
}

void CDownloadDlg::OnClose() {
  if (m_controller) m_controller->OnClose();
}

// Enter and Escape stop a running download first, as closing does.
void CDownloadDlg::OnOK() {
  OnClose();
  Dialog::OnOK();
}

void CDownloadDlg::OnCancel() {
  OnClose();
  Dialog::OnCancel();
}

bool CDownloadDlg::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
  if ((nID & 0xFFF0) != res::IDM_ABOUTBOX) return false;
  CAboutBox about(m_hWnd);
  about.DoModal();
  return true;
}

bool CDownloadDlg::OnPaint() {
  if (!::IsIconic(m_hWnd)) return false;
  PaintScope paint(m_hWnd);
  ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint.Hdc()), 0);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const IconPoint at = IconPosition(client.right - client.left, client.bottom - client.top,
                                    ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
  ::DrawIcon(paint.Hdc(), at.x, at.y, m_hIcon);
  return true;
}

bool CDownloadDlg::OnSetCursor() {
  if (m_nWaitCursor == 0) return false;
  ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, TRUE);
  return true;
}

int CDownloadDlg::SelectedPortIndex() {
  return m_portCombo ? static_cast<int>(::SendMessageA(m_portCombo, CB_GETCURSEL, 0, 0)) : -1;
}

void CDownloadDlg::SetButtonText(const std::string& text) {
  ::SetDlgItemTextA(m_hWnd, res::IDC_START_STOP, text.c_str());
}

void CDownloadDlg::EnablePortList(bool enable) { ::EnableWindow(m_portCombo, enable); }

void CDownloadDlg::SetTitle(const std::string& title) { ::SetWindowTextA(m_hWnd, title.c_str()); }

// Every box but the reader's "Failed to create event" is owned by the window.
void CDownloadDlg::ShowBox(const Message& message) {
  const UINT icon = message.icon == MessageIcon::kError ? MB_ICONERROR : MB_ICONEXCLAMATION;
  const HWND owner = message.id == MessageId::kEventFailed ? nullptr : m_hWnd;  // the reader's box has none
  ::MessageBoxA(owner, message.text.c_str(), message.caption.c_str(), icon | MB_OK);
}

void CDownloadDlg::ShowWaitCursor(bool wait) {
  if (wait) {
    ++m_nWaitCursor;
    ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  } else if (m_nWaitCursor > 0 && --m_nWaitCursor == 0) {
    ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
  }
}

}  // namespace velmora::ui
