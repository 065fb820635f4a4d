#include "download/download_control.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "download/port_factory.h"
#include "download/reader.h"
#include "download/stream_session.h"
#include "image/firmware_loader.h"
#include "platform/platform.h"

namespace velmora {

// One download: its port and its session, which writes to the port and
// sets the bar. Shared by the control and the download's reader thread.
struct DownloadControl::Session final : ProgressSink {
  Session(DownloadControl& control, std::unique_ptr<SerialPort> serialPort, std::uint64_t downloadGeneration)
      : port(std::move(serialPort)),
        view(control.m_view),
        stream(control.m_image, TransferLength(control.m_header), port.get(), this,
               [this, &control] { control.StopDownloadOnReader(*this); }),
        generation(downloadGeneration) {}

  void SetPos(int pos) override { view.SetProgressPos(pos); }

  std::unique_ptr<SerialPort> port;
  DownloadView& view;
  StreamSession stream;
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
    : m_view(view),
      m_image(image),
      m_header(header),
      m_file(file),
      m_settings(std::move(settings)),
      m_runtime(m_settings.runtime ? *m_settings.runtime : SystemRuntime()),
      m_controlMutex(m_runtime),
      m_sessionMutex(m_runtime.MakeMutex("session")) {
  if (!m_settings.sleepOneMillisecond) {
    m_settings.sleepOneMillisecond = [this] { m_runtime.SleepMs(1); };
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
  std::lock_guard<RecursiveMutex> lock(m_controlMutex);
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
    return session && session->stream.Running();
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
    std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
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
  // pins, so both go low at once (the session's lines before it starts) and
  // only DTR rises, once the reader runs.
  port.SetModemLines(session->stream.Lines());
  port.Purge();
  if (!SetupLine()) {
    session->stream.End(DownloadOutcome::kStopped);
    port.Close();
    return 0;
  }
  session->stream.Start(m_settings.stallTimeoutMs);  // before the thread exists: its loop runs while the session does
  try {
    m_readers.push_back({m_runtime.StartThread("reader", [this, session] { RunReader(session); }), session});
  } catch (const std::system_error& error) {
    session->stream.End(DownloadOutcome::kStopped);
    port.Close();
    SetLastPortError({PortErrorKind::kOther, error.code().value(), session->portName, "cannot start the reader for"});
    return 0;
  }
  // The reader may already have sent the hello: nothing orders the two. A
  // very short download may even have ended: then the lines stay idle.
  port.SetModemLines(session->stream.Lines());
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
  port.SetModemLines(session.stream.Lines());  // ended: DTR drops before the port is purged and released
  port.Purge();
  port.Close();
}

// Every stop, from the user-interface thread or from a reader, ends its
// session here: the transfer first (the reader ends once its wait is over),
// then the port (DTR dropped, purged, released), then the bar.
void DownloadControl::EndSession(Session& session) {
  session.stream.End(DownloadOutcome::kStopped);  // unless it already has its outcome
  ClosePort(session);
  m_view.SetProgressPos(0);
}

// ...and shows it here, on the user-interface thread: the file let go, START
// on the button, the title, and the view told how the download ended.
void DownloadControl::ShowStopped(std::optional<DownloadOutcome> ended) {
  if (m_bFileOpen.exchange(0)) m_file.Close();
  m_bDownloading = 0;
  ShowDownloading(0);
  m_view.SetTitle(kTitleAfterStop);
  if (!ended) return;
  m_view.DownloadEnded(*ended);
  if (*ended == DownloadOutcome::kLost) {
    // Shown after the stop, and posted: the reader that lost the port does
    // not wait for a person to close the box.
    const Message lost{"The download did not complete: " + LastPortError().Describe(), kCaptionFirmware,
                       MessageIcon::kError, MessageId::kDownloadIncomplete};
    m_view.PostToUiThread([this, lost] { m_view.ShowMessage(lost); });
  }
}

void DownloadControl::Stop(DownloadOutcome why) { StopDownload(why); }

void DownloadControl::StopDownload(DownloadOutcome why) {
  std::lock_guard<RecursiveMutex> lock(m_controlMutex);
  const std::shared_ptr<Session> session = TakeSession();
  if (session) {
    session->stream.End(why);
    EndSession(*session);
    // A step of the stopped download may be waiting for this very thread (a
    // repaint, or its own stop); let it go on, so that the wait below ends as
    // soon as the step does instead of running into its bound.
    m_view.ReleaseWaitingCalls();
  } else {
    m_view.SetProgressPos(0);
  }
  if (m_bFileOpen) WaitForRunningStep(session.get(), true);
  // A download its reader ended a moment ago is shown with its own outcome,
  // even when this stop comes before the reader's report does.
  const std::optional<DownloadOutcome> ended = session ? session->stream.Outcome() : TakePendingEnd();
  // A port lost just before this stop: its reader has not said why yet.
  if (session && ended == DownloadOutcome::kLost && !LastPortError()) {
    SetLastPortError({PortErrorKind::kGone, 0, session->portName, "lost the connection to"});
  }
  ShowStopped(m_bDownloading != 0 ? ended : std::nullopt);
}

// A step may be waiting for the user-interface thread at this very moment, so
// this wait is bounded and never becomes a join.
void DownloadControl::WaitForRunningStep(const Session* session, bool onUiThread) {
  for (int i = 0; session && session->stream.StepBusy() && i < kBusyWaitSleeps; ++i) {
    // A step that began waiting for this thread after the stop let the
    // waiting calls go (its repaint had passed the check for a stop just
    // before) is let go too, instead of holding the stop to its bound.
    if (onUiThread) m_view.ReleaseWaitingCalls();
    m_settings.sleepOneMillisecond();
  }
}

// The stop of a completed or lost download, on its reader thread, once the
// session decided how it ended. On the finishing step it runs inside that
// step, so its wait runs all 200 sleeps.
void DownloadControl::StopDownloadOnReader(Session& session) {
  {
    std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
    if (m_session.get() != &session) return;  // already stopped from the user-interface thread
    m_session.reset();
    // From here until the report below, a STOP or START shows this end.
    m_pendingEnd = session.stream.Outcome().value_or(DownloadOutcome::kStopped);
  }
  EndSession(session);
  if (m_bFileOpen) WaitForRunningStep(&session);
  const std::uint64_t generation = session.generation;
  m_view.RunOnUiThread([this, generation] { FinishStopOnUiThread(generation); });
}

void DownloadControl::FinishStopOnUiThread(std::uint64_t generation) {
  std::lock_guard<RecursiveMutex> lock(m_controlMutex);
  if (m_nGeneration != generation) return;  // a new START came first: its stop showed this end
  // Nothing pending: a STOP that came first has shown it already.
  if (const std::optional<DownloadOutcome> how = TakePendingEnd()) ShowStopped(how);
}

std::optional<DownloadOutcome> DownloadControl::TakePendingEnd() {
  std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
  return std::exchange(m_pendingEnd, std::nullopt);
}

// The reader carries the bytes; the session says how the download ended.
// A lost port ends it from here; a completed one ended it inside the step.
void DownloadControl::RunReader(const std::shared_ptr<Session>& session) {
  ReaderThread(*session->port, session->stream);
  if (session->stream.Outcome() == DownloadOutcome::kLost) {
    SetLastPortError({PortErrorKind::kGone, 0, session->portName, "lost the connection to"});
    StopDownloadOnReader(*session);
  }
  session->readerDone = true;
}

void DownloadControl::ReapFinishedReaders() {
  for (auto it = m_readers.begin(); it != m_readers.end();) {
    if (it->session->readerDone) {
      it->thread->Join();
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
  for (Reader& reader : m_readers) reader.thread->Join();
  m_readers.clear();
}

std::shared_ptr<DownloadControl::Session> DownloadControl::CurrentSession() const {
  std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
  return m_session;
}

std::shared_ptr<DownloadControl::Session> DownloadControl::TakeSession() {
  std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
  return std::move(m_session);
}

PortError DownloadControl::LastPortError() const {
  std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
  return m_lastPortError;
}

void DownloadControl::SetLastPortError(PortError error) {
  std::lock_guard<Runtime::Mutex> lock(*m_sessionMutex);
  m_lastPortError = std::move(error);
}

std::optional<StallReport> DownloadControl::CheckStall(double nowMs) {
  const auto session = CurrentSession();
  if (!session) return std::nullopt;
  std::optional<StallReport> stall = session->stream.CheckStall(nowMs);
  if (stall) stall->now.linkNote = session->port->LinkNote();
  return stall;
}

}  // namespace velmora
