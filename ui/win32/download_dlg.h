#pragma once
// The main window (dialog template 102): port list, progress bar and
// START/STOP button. It loads the firmware as it initialises, offers the
// serial ports present, drives downloads through DownloadControl (it is the
// control's view) and opens the about box from its system menu.
//
// A download is stopped before the window ends, whichever way it ends: STOP,
// the close box, Escape or Enter. Before the window is destroyed the call
// bridge is detached and the control shut down, so no reader thread waits
// for the window or touches it afterwards.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "download/download_view.h"
#include "download/serial_port.h"
#include "image/firmware_file.h"
#include "image/transmit_image.h"
#include "ui/win32/dialog.h"
#include "ui/win32/percent_progress_ctrl.h"
#include "ui/win32/ui_thread_bridge.h"
#include "window/port_list.h"

namespace velmora::ui {

struct DownloadDlgOptions {
  std::vector<std::string> extraPorts;  // names given with --port
  TransmitImage* image = nullptr;       // g_transmitImage when null
  FirmwareFile* file = nullptr;         // g_firmwareFile when null
  // Shows a message box; a real one owned by the window when empty. Tests capture them.
  std::function<void(const Message&)> messageBox;
  // The serial ports present; BuildPortTable when empty.
  PortList::Scan portTable;
  // Makes the port of one download; the platform's serial port when empty.
  std::function<std::unique_ptr<SerialPort>()> makePort;
};

class CDownloadDlg : public Dialog, public DownloadView {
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
  void RescanPorts();
  bool IsDownloading() const { return m_control && m_control->IsDownloading(); }

  // DownloadView
  int SelectedPortIndex() override;
  void SetButtonText(const std::string& text) override;
  void EnablePortList(bool enable) override;
  void SetTitle(const std::string& title) override;
  void SetProgressRange(int lower, int upper) override;
  int SetProgressPos(int pos) override;
  void ShowMessage(const Message& message) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void RunOnUiThread(const std::function<void()>& work) override;
  void PostToUiThread(const std::function<void()>& work) override;
  void ReleaseWaitingCalls() override;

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
  void AddAboutEntry();
  bool OnCommand(WPARAM wParam);
  bool OnSetCursor();
  void FitDroppedWidth();
  void ShutdownDownloads();
  TransmitImage& Image() const;
  FirmwareFile& File() const;

  DownloadDlgOptions m_options;
  PortList m_ports;
  std::shared_ptr<UiThreadBridge> m_bridge;    // while the window exists
  std::unique_ptr<DownloadControl> m_control;  // while the window exists
  int m_nWaitCursor = 0;
  int m_nMessages = 0;  // boxes shown so far
};

// Where the minimised window draws its icon: centred by truncating division.
POINT IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

}  // namespace velmora::ui
