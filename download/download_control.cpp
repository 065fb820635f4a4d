#include "download/download_control.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "download/port_factory.h"
#include "download/reader.h"
#include "image/firmware_loader.h"

namespace velmora {

// One download: its port, its protocol state and the progress it reports.
// Shared by the control and the download's reader thread.
struct DownloadControl::Session final : ProgressSink {
  Session(DownloadControl& control, std::unique_ptr<SerialPort> serialPort, std::uint64_t downloadGeneration)
      : port(std::move(serialPort)),
        transfer(*port, control.m_image, TransferLength(control.m_header), *this,
                 [this, &control] { control.StopDownloadOnReader(*this, DownloadEnd::kCompleted); }),
        view(control.m_view),
        generation(downloadGeneration) {}

  // Progress of a stopped download no longer reaches the bar.
  void SetPos(int pos) override {
    if (transfer.PortOpen()) view.SetProgressPos(pos);
  }

  std::unique_ptr<SerialPort> port;
  Transfer transfer;
  DownloadView& view;
  const std::uint64_t generation;
  std::string portName;  // set before the reader starts
  std::atomic<bool> readerDone{false};
};

namespace {


class WaitCursor {
 public:
  explicit WaitCursor(DownloadView& view) : view_(view) { view_.BeginWaitCursor(); }
  ~WaitCursor() { view_.EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  DownloadView& view_;
};

}  // namespace

DownloadControl::DownloadControl(DownloadView& view, TransmitImage& image, ImageHeader& header,
                                 FirmwareFile& file, DownloadSettings settings)
    : m_view(view), m_image(image), m_header(header), m_file(file), m_settings(std::move(settings)) {
  if (!m_settings.sleepOneMillisecond) {
    m_settings.sleepOneMillisecond = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  }
}

DownloadControl::~DownloadControl() { Shutdown(); }

void DownloadControl::SetPortNames(std::vector<std::string> names) { m_settings.portNames = std::move(names); }

void DownloadControl::OnStartStop() {
  if (m_bDownloading) {
    StopDownload();
  } else {
    StartDownload();
  }
}

void DownloadControl::OnClose() { StopDownload(); }

void DownloadControl::StartDownload() {
  std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
  ++m_nGeneration;  // a reader still finishing an earlier download leaves this one alone
  StopDownload();
  m_nPortIndex = m_view.SelectedPortIndex();
  if (!m_file.Open(m_settings.firmwareFile, m_settings.firmwareLock)) {
    m_view.ShowMessage({"Open the file failed!", kCaptionFirmware, MessageIcon::kError, MessageId::kFileOpenFailed});
    m_bFileOpen = 0;
    return;
  }
  m_bFileOpen = 1;
  // A packet is never built from an unloaded header: when the file was missing
  // or rejected as the window opened, it is loaded now.
  if (!m_bImageLoaded && !LoadImageAtStart()) {
    m_file.Close();
    m_bFileOpen = 0;
    m_view.ShowMessage({"Invalid qor.bin!", kCaptionFirmware, MessageIcon::kError, MessageId::kFileInvalid});
    return;
  }
  if (!m_settings.holdFirmwareFile && m_bFileOpen.exchange(0)) m_file.Close();
  m_view.SetProgressRange(kProgressLower, ProgressUpperFor(TransferLength(m_header)));
  m_view.SetProgressPos(0);
  BeginTransfer();
}

bool DownloadControl::LoadImageAtStart() {
  if (!LoadFirmware(m_file, m_image, m_header, nullptr, m_settings.debug)) return false;
  m_bImageLoaded = true;
  return true;
}

void DownloadControl::BeginTransfer() {
  const auto open = [this] {
    const auto session = CurrentSession();
    return session && session->transfer.PortOpen();
  };
  // Whether PreparePort opened the port, not whether it is still open: a
  // very short download may already have completed on its reader thread.
  if (!open() && (PreparePort(), !m_bPortPrepared)) return;  // the file stays held until the next stop
  m_bDownloading = 1;
  ShowDownloading(1);
}

void DownloadControl::ShowDownloading(int on) {
  m_view.SetButtonText(on ? kButtonStop : kButtonStart);
  m_view.EnablePortList(!on);
}

void DownloadControl::PreparePort() {
  ReapFinishedReaders();
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_session = std::make_shared<Session>(*this, MakePort(), m_nGeneration.load());
    m_lastPortError = {};
  }
  m_bPortPrepared = OpenPort() != 0;
  if (!m_bPortPrepared) TakeSession();
}

std::unique_ptr<SerialPort> DownloadControl::MakePort() const {
  if (m_settings.makePort) return m_settings.makePort();
  const int index = m_nPortIndex;
  const bool named = index >= 0 && static_cast<std::size_t>(index) < m_settings.portNames.size();
  return MakePortFor(named ? m_settings.portNames[static_cast<std::size_t>(index)] : std::string(),
                     m_settings.portNote);
}

int DownloadControl::OpenPort() {
  WaitCursor cursor(m_view);
  const std::shared_ptr<Session> session = CurrentSession();
  if (!session) return 0;
  SerialPort& port = *session->port;
  const int index = m_nPortIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= m_settings.portNames.size()) {
    SetLastPortError({PortErrorKind::kNotFound, 0, "", "no serial port is selected"});
    return 0;
  }
  session->portName = m_settings.portNames[static_cast<std::size_t>(index)];
  if (PortError error = port.Open(session->portName)) {
    SetLastPortError(error);
    return 0;
  }
  // Opening a tty raises DTR and RTS; boards wire them to reset and boot-mode
  // pins, so both go low at once and only DTR rises, once the reader runs.
  port.SetModemLines(kLinesIdle);
  port.Purge();
  if (!SetupLine()) {
    session->transfer.Stop();
    port.Close();
    return 0;
  }
  session->transfer.Begin();  // before the thread exists: its loop runs while the port is open
  try {
    m_readers.push_back({std::thread([this, session] { RunReader(session); }), session});
  } catch (const std::system_error& error) {
    session->transfer.Stop();
    port.Close();
    SetLastPortError({PortErrorKind::kOther, error.code().value(), session->portName, "cannot start the reader for"});
    return 0;
  }
  port.SetModemLines(kLinesDownloading);  // the reader may already have sent the hello: nothing orders the two
  return 1;
}

int DownloadControl::SetupLine() {
  const std::shared_ptr<Session> session = CurrentSession();
  if (!session) return 0;
  if (!session->port->GetLineSettings()) {
    m_view.ShowMessage({"GetCommState Error!", kCaptionFirmware, MessageIcon::kError, MessageId::kGetCommState});
  }
  if (PortError error = session->port->SetLineSettings(m_settings.line)) {
    SetLastPortError(error);
    m_view.ShowMessage({"SetCommState Error!", "", MessageIcon::kExclamation, MessageId::kSetCommState});
    return 0;
  }
  return 1;
}

void DownloadControl::ClosePort(Session& session) {
  SerialPort& port = *session.port;
  port.CancelWait();   // ends the reader's wait
  port.SetModemLines(kLinesIdle);  // DTR drops before the port is purged and released
  port.Purge();
  port.Close();
}

// Every stop, from the user-interface thread or from a reader, ends its
// session here: the transfer first (the reader ends once its wait is over),
// then the port (DTR dropped, purged, released), then the bar.
void DownloadControl::EndSession(Session& session) {
  session.transfer.Stop();
  ClosePort(session);
  m_view.SetProgressPos(0);
}

// ...and shows it here, on the user-interface thread: the file let go, START
// on the button, the title, and the view told how the download ended.
void DownloadControl::ShowStopped(bool ended, DownloadEnd how) {
  if (m_bFileOpen.exchange(0)) m_file.Close();
  m_bDownloading = 0;
  ShowDownloading(0);
  m_view.SetTitle(kTitleAfterStop);
  if (ended) m_view.DownloadEnded(how);
}

void DownloadControl::StopDownload() {
  std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
  const std::shared_ptr<Session> session = TakeSession();
  if (session) {
    EndSession(*session);
    // A step of the stopped download may be waiting for this very thread (a
    // repaint, or its own stop); let it go on, so that the wait below ends as
    // soon as the step does instead of running into its bound.
    m_view.ReleaseWaitingCalls();
  } else {
    m_view.SetProgressPos(0);
  }
  if (m_bFileOpen) WaitForRunningStep(session.get());
  ShowStopped(session && m_bDownloading != 0, DownloadEnd::kStopped);
}

// A step may be waiting for the user-interface thread at this very moment, so
// this wait is bounded and never becomes a join.
void DownloadControl::WaitForRunningStep(const Session* session) {
  for (int i = 0; session && session->transfer.ProtoBusy() && i < kBusyWaitSleeps; ++i) {
    m_settings.sleepOneMillisecond();
  }
}

// The stop of a completed or lost download, on its reader thread. On the
// finishing step it runs inside that step, so its wait runs all 200 sleeps.
void DownloadControl::StopDownloadOnReader(Session& session, DownloadEnd how) {
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session.get() != &session) return;  // already stopped from the user-interface thread
    m_session.reset();
  }
  EndSession(session);
  if (m_bFileOpen) WaitForRunningStep(&session);
  const std::uint64_t generation = session.generation;
  m_view.RunOnUiThread([this, generation, how] { FinishStopOnUiThread(generation, how); });
}

void DownloadControl::FinishStopOnUiThread(std::uint64_t generation, DownloadEnd how) {
  std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
  if (m_nGeneration != generation) return;  // a new START came first: it owns the window now
  ShowStopped(true, how);
  if (how == DownloadEnd::kPortLost) {
    // Shown after the stop, and posted: the reader that lost the port does
    // not wait for a person to close the box.
    const Message lost{"The download did not complete: " + LastPortError().Describe(), kCaptionFirmware,
                       MessageIcon::kError, MessageId::kDownloadIncomplete};
    m_view.PostToUiThread([this, lost] { m_view.ShowMessage(lost); });
  }
}

void DownloadControl::RunReader(const std::shared_ptr<Session>& session) {
  if (ReaderThread(*session->port, session->transfer) == ReaderEnd::kPortLost) {
    SetLastPortError({PortErrorKind::kGone, 0, session->portName, "lost the connection to"});
    StopDownloadOnReader(*session, DownloadEnd::kPortLost);
  }
  session->readerDone = true;
}

void DownloadControl::ReapFinishedReaders() {
  for (auto it = m_readers.begin(); it != m_readers.end();) {
    if (it->session->readerDone) {
      it->thread.join();
      it = m_readers.erase(it);
    } else {
      ++it;
    }
  }
}

void DownloadControl::Shutdown() {
  StopDownload();
  // Every reader's port is released, so each wait has ended and each reader
  // ends within a step; the view must not block a reader any more by now.
  for (Reader& reader : m_readers) reader.thread.join();
  m_readers.clear();
}

std::shared_ptr<DownloadControl::Session> DownloadControl::CurrentSession() const {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  return m_session;
}

std::shared_ptr<DownloadControl::Session> DownloadControl::TakeSession() {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  return std::move(m_session);
}

PortError DownloadControl::LastPortError() const {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  return m_lastPortError;
}

void DownloadControl::SetLastPortError(PortError error) {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  m_lastPortError = std::move(error);
}

std::optional<TransferActivity> DownloadControl::Activity() const {
  const auto session = CurrentSession();
  if (!session) return std::nullopt;
  TransferActivity activity = session->transfer.Activity();
  activity.linkNote = session->port->LinkNote();
  return activity;
}

}  // namespace velmora
