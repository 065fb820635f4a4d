#pragma once
// The main window (dialog template 102): port list, progress bar and
// START/STOP button, a native dialog. What it does (the firmware at
// start-up, the ports, downloads, how it stops and shuts down) is the shared
// DownloadWindowController's; this class routes the dialog's messages to it,
// shows what it asks for and opens the about box from its system menu.
//
// The controller lives from WM_INITDIALOG to WM_DESTROY, where it detaches
// the call bridge and shuts the control down, so no reader thread waits for
// the window or touches it afterwards.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "image/transmit_image.h"
#include "ui/win32/dialog.h"
#include "ui/win32/percent_progress_ctrl.h"
#include "ui/win32/ui_thread_bridge.h"
#include "window/download_window_controller.h"

namespace velmora::ui {

using DownloadDlgOptions = DownloadWindowOptions;

class CDownloadDlg : public Dialog, private DownloadWindowWidgets {
 public:
  explicit CDownloadDlg(HWND parent = nullptr, DownloadDlgOptions options = {});
  ~CDownloadDlg() override;

  void OnStartStop();
  void OnClose();
  // Runs the about box for command ids 16 to 31; false (default processing) otherwise.
  bool OnSysCommand(UINT nID, LPARAM lParam);
  // Draws the icon while minimised; false (default processing) otherwise.
  bool OnPaint();
  HCURSOR OnQueryDragIcon() const { return m_hIcon; }
  bool IsDownloading() const { return m_controller && m_controller->IsDownloading(); }
  void ShowMessage(const Message& message) { m_controller->ShowMessage(message); }

  ImageHeader m_header;
  std::string m_strFirmwareFile;
  CPercentProgressCtrl m_progress;
  HWND m_portCombo = nullptr;
  HICON m_hIcon = nullptr;

 protected:
  BOOL OnInitDialog() override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void DoDataExchange();
  void NameControls();
  void AddAboutEntry();
  bool OnCommand(WPARAM wParam);
  bool OnSetCursor();
  void FitDroppedWidth();
  void SetIconsForDpi(UINT dpi);
  void DestroyDpiIcons();
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  bool OnDrawItem(const DRAWITEMSTRUCT& item);

  // DownloadWindowWidgets
  void FillPortList(const std::vector<PortInfo>& ports, int selected) override;
  int SelectedPortIndex() override;
  void SetButtonText(const std::string& text) override;
  void EnablePortList(bool enable) override;
  void SetTitle(const std::string& title) override;
  void ShowBox(const Message& message) override;
  void ShowWaitCursor(bool wait) override;
  void Announce(const std::string& text) override { m_progress.Announce(text); }

  DownloadDlgOptions m_options;                          // until WM_INITDIALOG
  std::unique_ptr<DownloadWindowController> m_controller;  // while the window exists
  int m_nWaitCursor = 0;
  std::vector<std::wstring> m_portLabels;  // what the opened list shows, item by item
  HICON m_dpiIcons[2] = {};                // big and small, at the screen's DPI, while the window exists
};

}  // namespace velmora::ui
