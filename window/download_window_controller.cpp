#include "window/download_window_controller.h"

#include "platform/platform.h"
#include "window/accessible_text.h"
#include "window/firmware_file_object.h"
#include "window/startup_load.h"

namespace velmora {

DownloadWindowController::DownloadWindowController(DownloadWindowWidgets& widgets, PercentBarState& bar,
                                                   std::shared_ptr<ToolkitCallBridge> bridge, ImageHeader& header,
                                                   const std::string& firmwareFile, std::string applicationName,
                                                   DownloadWindowOptions options)
    : m_widgets(widgets),
      m_bar(bar),
      m_bridge(std::move(bridge)),
      m_header(header),
      m_strFirmwareFile(firmwareFile),
      m_strApplicationName(std::move(applicationName)),
      m_options(std::move(options)),
      m_ports(m_options.extraPorts, m_options.portTable) {
  DownloadSettings settings;
  settings.firmwareFile = m_strFirmwareFile;
  settings.debug = stdout;
  settings.makePort = m_options.makePort;
  DownloadView& view = *this;
  m_control = std::make_unique<DownloadControl>(view, Image(), m_header, File(), std::move(settings));
}

DownloadWindowController::~DownloadWindowController() { Shutdown(); }

TransmitImage& DownloadWindowController::Image() const {
  return m_options.image ? *m_options.image : g_transmitImage;
}

FirmwareFile& DownloadWindowController::File() const { return m_options.file ? *m_options.file : g_firmwareFile; }

void DownloadWindowController::Shutdown() {
  if (!m_control) return;
  m_bridge->Detach();
  m_control->Shutdown();
  m_control.reset();
}

int DownloadWindowController::OnInitDialog() {
  RescanPorts();
  const StartupLoad load = LoadFirmwareAtStartup(File(), m_strFirmwareFile, Image(), m_header, *this, stdout);
  m_control->SetImageLoaded(load.loaded);
  return load.initResult;
}

void DownloadWindowController::RescanPorts() {
  const int selected = m_widgets.SelectedPortIndex();
  const std::vector<std::string>& before = m_ports.Names();
  const std::string name = selected >= 0 && static_cast<std::size_t>(selected) < before.size() ? before[selected] : "";
  const int index = m_ports.Rescan(name);
  m_widgets.FillPortList(DescribePortPaths(m_ports.Names()), index);
  if (m_control) m_control->SetPortNames(m_ports.Names());
}

void DownloadWindowController::OnPortListOpening() {
  if (!IsDownloading()) RescanPorts();
}

void DownloadWindowController::OnStartStop() {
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

void DownloadWindowController::OnClose() {
  if (m_control) m_control->OnClose();
}

// A completed or failed download is announced; its box, if any, shows too.
void DownloadWindowController::DownloadEnded(DownloadOutcome how) {
  const std::string text = DownloadEndAnnouncement(how);
  if (!text.empty()) m_widgets.Announce(text);
}

// A box without a caption of its own is the application's, captioned with
// its name.
void DownloadWindowController::ShowMessage(const Message& message) {
  ++m_nMessages;
  if (m_options.messageBox) {
    m_options.messageBox(message);
    return;
  }
  Message shown = message;
  if (shown.caption.empty()) shown.caption = m_strApplicationName;
  m_widgets.ShowBox(shown);
}

}  // namespace velmora
