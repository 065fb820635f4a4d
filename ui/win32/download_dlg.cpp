#include "ui/win32/download_dlg.h"

#include <algorithm>
#include <cstdio>

#include "ui/win32/resource_numbers.h"
#include "ui/win32/about_box.h"
#include "ui/win32/app_name.h"
#include "ui/win32/gdi_scope.h"
#include "window/firmware_file_object.h"
#include "window/startup_load.h"

namespace velmora::ui {

namespace {

HINSTANCE ThisModule() { return ::GetModuleHandleA(nullptr); }

}  // namespace

POINT IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return POINT{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

CDownloadDlg::CDownloadDlg(HWND parent, DownloadDlgOptions options)
    : Dialog(res::IDD_DOWNLOAD_DIALOG, parent),
      m_options(std::move(options)),
      m_ports(m_options.extraPorts, m_options.portTable) {
  m_strFirmwareFile.clear();
  m_hIcon = ::LoadIconA(ThisModule(), MAKEINTRESOURCEA(res::IDR_MAINFRAME));
  m_strFirmwareFile = "qor.bin";
}

CDownloadDlg::~CDownloadDlg() { ShutdownDownloads(); }

TransmitImage& CDownloadDlg::Image() const { return m_options.image ? *m_options.image : g_transmitImage; }

FirmwareFile& CDownloadDlg::File() const { return m_options.file ? *m_options.file : g_firmwareFile; }

// After this no reader thread waits for the window or touches it.
void CDownloadDlg::ShutdownDownloads() {
  if (m_bridge) m_bridge->Detach();
  if (m_control) m_control->Shutdown();
  m_control.reset();
}

BOOL CDownloadDlg::OnInitDialog() {
  m_bridge = UiThreadBridge::Create();
  DownloadSettings settings;
  settings.firmwareFile = m_strFirmwareFile;
  settings.debug = stdout;
  settings.makePort = m_options.makePort;
  m_control = std::make_unique<DownloadControl>(*this, Image(), m_header, File(), std::move(settings));
  DoDataExchange();
  AddAboutEntry();
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  RescanPorts();  // selects the first port
  const StartupLoad load = LoadFirmwareAtStartup(File(), m_strFirmwareFile, Image(), m_header, *this, stdout);
  m_control->SetImageLoaded(load.loaded);
  return load.initResult;
}

// Binds control 1001 to the progress bar and control 1000 to the port list.
void CDownloadDlg::DoDataExchange() {
  m_progress.SubclassWindow(::GetDlgItem(m_hWnd, res::IDC_PROGRESS), m_bridge);
  m_portCombo = ::GetDlgItem(m_hWnd, res::IDC_PORT_COMBO);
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

// The ports present plus those named with --port, keeping the selected one.
void CDownloadDlg::RescanPorts() {
  const int selected = SelectedPortIndex();
  const std::vector<std::string>& before = m_ports.Names();
  const std::string name = selected >= 0 && static_cast<std::size_t>(selected) < before.size() ? before[selected] : "";
  const int index = m_ports.Rescan(name);
  ::SendMessageA(m_portCombo, CB_RESETCONTENT, 0, 0);
  for (const std::string& port : m_ports.Names()) {
    ::SendMessageA(m_portCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(port.c_str()));
  }
  ::SendMessageA(m_portCombo, CB_SETCURSEL, index, 0);
  FitDroppedWidth();
  if (m_control) m_control->SetPortNames(m_ports.Names());
}

// The box keeps its template width; the opened list is as wide as the longest name.
void CDownloadDlg::FitDroppedWidth() {
  WindowDc dc(m_portCombo);
  dc.Select(reinterpret_cast<HGDIOBJ>(::SendMessageA(m_portCombo, WM_GETFONT, 0, 0)));
  int widest = 0;
  for (const std::string& port : m_ports.Names()) {
    SIZE size{};
    ::GetTextExtentPoint32A(dc.Hdc(), port.c_str(), static_cast<int>(port.size()), &size);
    widest = std::max<int>(widest, size.cx);
  }
  const int margins = 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL) + 8;
  ::SendMessageA(m_portCombo, CB_SETDROPPEDWIDTH, widest + margins, 0);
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
    case WM_DESTROY:
      ShutdownDownloads();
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
  // A board plugged in after the window opened shows up when the list opens.
  if (id == res::IDC_PORT_COMBO && code == CBN_DROPDOWN) {
    if (!IsDownloading()) RescanPorts();
    return true;
  }
  return false;
}

void CDownloadDlg::OnStartStop() {
  if (!m_control) return;
  const bool starting = !m_control->IsDownloading();
  const int boxesBefore = m_nMessages;
  m_control->OnStartStop();
  // A START that showed no box but did not start, for want of the event the
  // reader waits on, says so as the reader would. (With a box shown, START
  // ended before the port and the port's error is an earlier one.)
  if (starting && !IsDownloading() && m_nMessages == boxesBefore &&
      m_control->LastPortError().kind == PortErrorKind::kNoWaitEvent) {
    ShowMessage({"Failed to create event for thread!", kCaptionFirmware, MessageIcon::kError, MessageId::kEventFailed});
  }
}

void CDownloadDlg::OnClose() {
  if (m_control) m_control->OnClose();
}

// Enter and Escape stop a running download first, as closing does.
void CDownloadDlg::OnOK() {
  if (m_control) m_control->OnClose();
  Dialog::OnOK();
}

void CDownloadDlg::OnCancel() {
  if (m_control) m_control->OnClose();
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
  const POINT at = IconPosition(client.right - client.left, client.bottom - client.top,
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

void CDownloadDlg::SetProgressRange(int lower, int upper) { m_progress.SetRange(lower, upper); }

int CDownloadDlg::SetProgressPos(int pos) { return m_progress.SetPos(pos); }

// A box with a caption shows the error icon; one without is the
// application's, captioned with its name. Every box but the reader's
// "Failed to create event" is owned by the window.
void CDownloadDlg::ShowMessage(const Message& message) {
  ++m_nMessages;
  if (m_options.messageBox) {
    m_options.messageBox(message);
    return;
  }
  const std::string caption = message.caption.empty() ? ApplicationName() : message.caption;
  const UINT icon = message.icon == MessageIcon::kError ? MB_ICONERROR : MB_ICONEXCLAMATION;
  const HWND owner = message.id == MessageId::kEventFailed ? nullptr : m_hWnd;  // the reader's box has none
  ::MessageBoxA(owner, message.text.c_str(), caption.c_str(), icon | MB_OK);
}

void CDownloadDlg::BeginWaitCursor() {
  ++m_nWaitCursor;
  ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
}

void CDownloadDlg::EndWaitCursor() {
  if (m_nWaitCursor > 0 && --m_nWaitCursor == 0) ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
}

void CDownloadDlg::RunOnUiThread(const std::function<void()>& work) {
  if (m_bridge) m_bridge->Call(work);
}

void CDownloadDlg::PostToUiThread(const std::function<void()>& work) {
  if (m_bridge) m_bridge->Post(work);
}

void CDownloadDlg::ReleaseWaitingCalls() {
  if (m_bridge) m_bridge->ReleaseWaiters();
}

}  // namespace velmora::ui
