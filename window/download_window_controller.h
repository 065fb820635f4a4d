#pragma once
// What the main window does, whatever draws it: it owns the port list and
// the download control (it is the control's view), loads the firmware as the
// window initialises, keeps the selected port across a rescan, stops a
// download however the window ends, and shuts down in the one safe order.
// The toolkit draws: it implements DownloadWindowWidgets, and its bar
// derives from PercentBarState.
//
// Shutdown (and the destructor) first detaches the window's call bridge, so
// that no reader thread waits for the window, then shuts the control down,
// which waits for every reader; after it no reader touches the window.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "download/download_view.h"
#include "download/port_info.h"
#include "download/serial_port.h"
#include "image/firmware_file.h"
#include "image/transmit_image.h"
#include "window/percent_bar_state.h"
#include "window/port_list.h"
#include "window/toolkit_call_bridge.h"

namespace velmora {

struct DownloadWindowOptions {
  std::vector<std::string> extraPorts;  // ports given with --port
  TransmitImage* image = nullptr;       // g_transmitImage when null
  FirmwareFile* file = nullptr;         // g_firmwareFile when null
  // Shows a message box; a real one (DownloadWindowWidgets::ShowBox) when
  // empty. Tests capture them.
  std::function<void(const Message&)> messageBox;
  // The serial ports present; BuildPortTable when empty.
  PortList::Scan portTable;
  // Makes the port of one download; the port its name calls for when empty.
  std::function<std::unique_ptr<SerialPort>()> makePort;
};

// The controls of the window as the controller sees them. User-interface
// thread only.
class DownloadWindowWidgets {
 public:
  virtual ~DownloadWindowWidgets() = default;

  // Fills the port list with ports (in this order) and selects selected.
  virtual void FillPortList(const std::vector<PortInfo>& ports, int selected) = 0;
  // The index selected in the port list; -1 for none.
  virtual int SelectedPortIndex() = 0;
  virtual void SetButtonText(const std::string& text) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void EnablePortList(bool enable) = 0;
  // A real message box; its caption is never empty here.
  virtual void ShowBox(const Message& message) = 0;
  // Nested: each true is matched by one false.
  virtual void ShowWaitCursor(bool wait) = 0;
  // Tells assistive technology text once, as a screen reader speaks a live
  // message (window/accessible_text.h has the words).
  virtual void Announce(const std::string& text) = 0;
};

class DownloadWindowController : private DownloadView {
 public:
  // applicationName captions a box that has no caption of its own.
  DownloadWindowController(DownloadWindowWidgets& widgets, PercentBarState& bar,
                           std::shared_ptr<ToolkitCallBridge> bridge, ImageHeader& header,
                           const std::string& firmwareFile, std::string applicationName,
                           DownloadWindowOptions options);
  ~DownloadWindowController() override;
  DownloadWindowController(const DownloadWindowController&) = delete;
  DownloadWindowController& operator=(const DownloadWindowController&) = delete;

  // The window's share of its initialisation: lists the ports (the first one
  // selected) and loads the firmware. Returns what OnInitDialog returns.
  int OnInitDialog();
  // The ports present plus those named with --port, keeping the selected one.
  void RescanPorts();
  // People plug their board in after opening the window: a list opened while
  // no download runs is scanned again.
  void OnPortListOpening();

  void OnStartStop();
  // OK, Cancel, closing the window or the session ending: a running download
  // stops first.
  void OnClose();
  void Shutdown();

  bool IsDownloading() const { return m_control && m_control->IsDownloading(); }
  DownloadControl& Control() { return *m_control; }
  void ShowMessage(const Message& message) override;

 private:
  TransmitImage& Image() const;
  FirmwareFile& File() const;

  // DownloadView
  int SelectedPortIndex() override { return m_widgets.SelectedPortIndex(); }
  void SetButtonText(const std::string& text) override { m_widgets.SetButtonText(text); }
  void EnablePortList(bool enable) override { m_widgets.EnablePortList(enable); }
  void SetTitle(const std::string& title) override { m_widgets.SetTitle(title); }
  void SetProgressRange(int lower, int upper) override { m_bar.SetRange(lower, upper); }
  int SetProgressPos(int pos) override { return m_bar.SetPos(pos); }
  void BeginWaitCursor() override { m_widgets.ShowWaitCursor(true); }
  void EndWaitCursor() override { m_widgets.ShowWaitCursor(false); }
  void RunOnUiThread(const std::function<void()>& work) override { m_bridge->Call(work); }
  void PostToUiThread(const std::function<void()>& work) override { m_bridge->Post(work); }
  void ReleaseWaitingCalls() override { m_bridge->ReleaseWaiters(); }
  void DownloadEnded(DownloadOutcome how) override;

  DownloadWindowWidgets& m_widgets;
  PercentBarState& m_bar;
  std::shared_ptr<ToolkitCallBridge> m_bridge;
  ImageHeader& m_header;
  const std::string m_strFirmwareFile;
  const std::string m_strApplicationName;
  DownloadWindowOptions m_options;
  PortList m_ports;
  std::unique_ptr<DownloadControl> m_control;  // until Shutdown
  int m_nMessages = 0;                         // boxes shown so far
};

}  // namespace velmora
