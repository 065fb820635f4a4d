#include "production/board.h"

#include <algorithm>
#include <cstdio>

#include "download/port_factory.h"
#include "platform/platform.h"
#include "production/exit_codes.h"

namespace velmora::production {

namespace {

// What the device did while no packet was acknowledged.
std::string DescribeStall(const StallReport& stall) {
  const TransferActivity& since = stall.since;
  const TransferActivity& now = stall.now;
  const std::uint64_t bytes = now.bytesReceived - since.bytesReceived;
  const std::uint64_t resends = now.resendsAsked - since.resendsAsked;
  if (bytes == 0 && !now.linkNote.empty()) return now.linkNote;
  if (bytes == 0) return "the device stayed silent (is it in its download mode, and on this port?)";
  if (resends > 0) {
    return "the device asked for the same packet again " + std::to_string(resends) +
           " times (a damaged line, or a device that rejects the packet?)";
  }
  return "the device sent " + std::to_string(bytes) +
         " bytes but acknowledged no packet (noise: a wrong baud rate, or not the download mode?)";
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

std::string PortFailureReason(PortErrorKind kind) {
  switch (kind) {
    case PortErrorKind::kNotFound: return "not-found";
    case PortErrorKind::kPermissionDenied: return "permission";
    case PortErrorKind::kBusy: return "busy";
    case PortErrorKind::kNotATerminal:
    case PortErrorKind::kOwnTerminal: return "not-a-port";
    case PortErrorKind::kGone: return "lost";
    case PortErrorKind::kSettings: return "settings";
    case PortErrorKind::kNone:
    case PortErrorKind::kNoWaitEvent:
    case PortErrorKind::kOther: break;
  }
  return "port-error";
}

void BoardView::ShowMessage(const Message& message) {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  messages_.push_back(message);
}

void BoardView::DownloadEnded(DownloadOutcome how) {
  {
    std::lock_guard<Runtime::Mutex> lock(*mutex_);
    if (!end_) end_ = how;
  }
  wake_.Raise();
}

int BoardView::SetProgressPos(int pos) {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  const int previous = lastPos_;
  lastPos_ = pos;
  // Image bytes sent before each packet, then T and 4T/3 at the finish, and 0
  // at each reset: only growth within T counts.
  const auto sent = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(pos, 0)), total_);
  if (!counting_ || sent <= highest_) return previous;
  highest_ = sent;
  if (sent == total_) finished_ = clock_.Now();
  return previous;
}

void BoardView::Reset() {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  counting_ = true;
  highest_ = 0;
  started_ = clock_.Now();
  finished_ = {};
  end_.reset();
  messages_.clear();
}

std::optional<DownloadOutcome> BoardView::End() {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  return end_;
}

std::vector<Message> BoardView::Messages() {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  return messages_;
}

BoardProgress BoardView::Progress() {
  std::lock_guard<Runtime::Mutex> lock(*mutex_);
  const TimePoint until = finished_ != TimePoint{} ? finished_ : clock_.Now();
  return {highest_, total_, counting_ ? SecondsBetween(started_, until) : 0};
}

Board::Board(std::string port, const BoardSetup& setup, Wakeup& wake)
    : port_(std::move(port)),
      setup_(setup),
      wake_(wake),
      runtime_(setup.runtime ? *setup.runtime : SystemRuntime()),
      view_(TransferLength(*setup.header), *setup.clock, wake, runtime_) {
  result_.port = port_;
  DownloadSettings settings;
  settings.firmwareFile = setup.firmwareFile;
  settings.portNames = {port_};
  settings.firmwareLock = FileLock::kShared;
  settings.holdFirmwareFile = false;
  settings.portNote = setup.note;
  settings.stallTimeoutMs = setup.timeoutSeconds * 1000;
  settings.runtime = &runtime_;
  // The port the set-up prepared on its own thread; the control's open then waits for nothing.
  settings.makePort = [this]() -> std::unique_ptr<SerialPort> {
    if (preparedPort_) return std::move(preparedPort_);
    return MakePortFor(port_, setup_.note);
  };
  control_ = std::make_unique<DownloadControl>(view_, *setup.image, *setup.header, file_, settings);
  control_->SetImageLoaded(true);
}

Board::~Board() {
  opener_.reset();
  control_->Shutdown();
}

bool Board::Start() {
  state_ = State::kSettingUp;
  ++result_.attempts;
  view_.Reset();
  setUpSince_ = Now();
  try {
    std::unique_ptr<SerialPort> port = setup_.makePort ? setup_.makePort(port_) : MakePortFor(port_, setup_.note);
    opener_ = std::make_unique<PortOpener>(std::move(port), port_, kDownloadLine, [this] { wake_.Raise(); },
                                           HookFor(result_.attempts), &runtime_);
  } catch (const std::system_error& error) {
    AttemptFailed({"port-error", "cannot start setting up " + port_ + ": " + error.what(), kExitPortError, true},
                  kRetryPause);
  }
  return !Finished();
}

PortOpener::BeforeOpening Board::HookFor(int attempt) const {
  if (setup_.beforeEach.empty()) return {};
  const ShellEnvironment environment = {{"VELMORA_PORT", port_},
                                        {"VELMORA_DEVICE", DeviceOf(port_)},
                                        {"VELMORA_ATTEMPT", std::to_string(attempt)},
                                        {"VELMORA_USB_SERIAL", UsbSerialOf(port_)}};
  const std::string command = setup_.beforeEach;
  const double seconds = setup_.hookSeconds;
  const ShellRunner run = setup_.runShell ? setup_.runShell : ShellRunner(RunShellCommand);
  return [command, environment, seconds, attempt, run](const std::atomic<bool>& stop) {
    const HookOutcome outcome =
        DescribeHookRun(command, attempt, seconds, run(command, environment, static_cast<int>(seconds * 1000), stop));
    return PortOpener::BeforeOpeningResult{outcome.failure, outcome.remark};
  };
}

bool Board::PortOpened() const {
  if (state_ == State::kRunning) return true;
  return state_ == State::kSettingUp && opener_ && opener_->CurrentStep() != PortOpener::Step::kBeforeOpening;
}

bool Board::TakeBegan() {
  const bool began = began_;
  began_ = false;
  return began;
}

// The set-up's end: the download starts on the prepared port, or the attempt failed.
void Board::FinishSetUp() {
  if (!opener_->Done()) {
    // The command before the attempt has a bound of its own: the time-out
    // counts from when the port is being opened.
    if (opener_->CurrentStep() == PortOpener::Step::kBeforeOpening) setUpSince_ = Now();
    if (const std::optional<Failure> late = SetUpTooLong()) {
      opener_.reset();  // cancels the set-up at its current step
      AttemptFailed(*late, kRetryPause);
    }
    return;
  }
  if (const std::string& remark = opener_->BeforeOpeningRemark(); !remark.empty() && setup_.note) {
    setup_.note(port_ + ": " + remark);
  }
  if (const std::string hook = opener_->BeforeOpeningFailure(); !hook.empty()) {
    opener_.reset();
    AttemptFailed({"hook", hook, kExitPortError, true}, kRetryPause);
    return;
  }
  const PortError error = opener_->Error();
  preparedPort_ = opener_->TakePort();
  opener_.reset();
  if (!error) {
    control_->OnStartStop();
    // The control took it, unless START stopped before the port (the
    // firmware file could not be opened): then it is released here.
    if (preparedPort_) preparedPort_->Close();
    preparedPort_.reset();
    if (control_->IsDownloading() || view_.End()) {
      state_ = State::kRunning;
      began_ = true;
      return;
    }
  }
  // The next attempt comes after a pause, so that a busy port has time to
  // come free and the run's thread keeps watching for Ctrl-C.
  AttemptFailed(StartFailure(error), kRetryPause);
}

void Board::AttemptFailed(const Failure& failure, Duration pause) {
  if (!failure.retry || result_.attempts > setup_.retries) {
    Fail(failure);
    return;
  }
  if (setup_.note) setup_.note(port_ + ": attempt " + std::to_string(result_.attempts) + " failed: " + failure.message);
  control_->Shutdown();  // a running attempt stops as STOP stops it: DTR dropped, port released
  const BoardProgress progress = view_.Progress();
  if (std::string error; !Record(failure.reason, failure.message, progress.sent, progress.seconds, false, error)) {
    Fail({"record", "could not record attempt " + std::to_string(result_.attempts) + ": " + error, kExitUsage, false});
    return;
  }
  state_ = State::kWaitingToRetry;
  retryAt_ = Now() + pause;
}

bool Board::Record(const std::string& result, const std::string& message, std::uint32_t bytes, double seconds,
                   bool final, std::string& error) {
  if (!setup_.record) return true;
  return setup_.record({port_, result_.attempts, final, result, message, bytes, seconds, {}}, error);
}

Board::Failure Board::StartFailure(PortError error) {
  for (const Message& message : view_.Messages()) {
    if (message.id == MessageId::kFileOpenFailed || message.id == MessageId::kFileInvalid) {
      return {"firmware", message.text + " " + setup_.firmwareFile + " changed or vanished since it was loaded",
              kExitFirmwareInvalid, false};
    }
  }
  if (!error) error = control_->LastPortError();
  if (!error) return {"port-error", "cannot start the download on " + port_, kExitPortError, true};
  // Retrying cannot create a device or a permission; it may outlast a busy port or a refused setting.
  const bool retry = error.kind != PortErrorKind::kNotFound && error.kind != PortErrorKind::kPermissionDenied &&
                     error.kind != PortErrorKind::kNotATerminal && error.kind != PortErrorKind::kOwnTerminal;
  return {PortFailureReason(error.kind), error.Describe(), kExitPortError, retry};
}

// --timeout bounds the set-up too: a server that takes the connection and
// then says nothing is a board that makes no progress.
std::optional<Board::Failure> Board::SetUpTooLong() const {
  if (!TimedOut(SecondsBetween(setUpSince_, Now()) * 1000, setup_.timeoutSeconds * 1000)) return std::nullopt;
  return Failure{"no-progress",
                 "no progress on " + port_ + " for " + SecondsText(setup_.timeoutSeconds) + " s: still " +
                     DescribeStep(opener_->CurrentStep()),
                 kExitNoAnswer, true};
}

// A stall, as the download's session rules it: no packet acknowledged for
// longer than the time-out. Looked at every tick, so the per-packet path
// reads no clock; the session's attempt ends with no-progress.
std::optional<Board::Failure> Board::StallFailure() {
  const double nowMs = std::chrono::duration<double, std::milli>(Now().time_since_epoch()).count();
  const std::optional<StallReport> stall = control_->CheckStall(nowMs);
  if (!stall) return std::nullopt;
  control_->Stop(DownloadOutcome::kNoProgress);
  // The device's last acknowledgement can come between the look and the
  // stop: the first outcome counts, and a board that holds its whole image
  // completes at the next update instead of failing.
  if (view_.End() == DownloadOutcome::kOk) return std::nullopt;
  return Failure{OutcomeWord(DownloadOutcome::kNoProgress),
                 "no progress on " + port_ + " for " + SecondsText(setup_.timeoutSeconds) + " s: " +
                     DescribeStall(*stall),
                 kExitNoAnswer, true};
}

bool Board::Update() {
  switch (state_) {
    case State::kIdle:
    case State::kFinished:
      break;
    case State::kWaitingToRetry:
      if (Now() >= retryAt_) Start();
      break;
    case State::kSettingUp:
      FinishSetUp();
      break;
    case State::kRunning:
      if (const std::optional<DownloadOutcome> end = view_.End()) {
        if (*end == DownloadOutcome::kOk) {
          Complete();
        } else {
          const PortError error = control_->LastPortError();
          Fail({OutcomeWord(DownloadOutcome::kLost), error ? error.Describe() : "lost the connection to " + port_,
                kExitPortError, false});
        }
      } else if (const std::optional<Failure> stall = StallFailure()) {
        AttemptFailed(*stall, Duration::zero());  // a new download at once, as STOP then START
        if (state_ == State::kWaitingToRetry) Start();
      }
      break;
  }
  return Finished();
}

void Board::Abort(const std::string& reason, const std::string& message, int exitCode) {
  if (state_ == State::kIdle || state_ == State::kFinished) return;
  if (state_ == State::kRunning) {
    control_->Shutdown();
    // The device's last acknowledgement can come just before the stop: the
    // first outcome counts, and a board that holds its whole image is done.
    if (view_.End() == DownloadOutcome::kOk) {
      Complete();
      return;
    }
  }
  Fail({reason, message, exitCode, false});
}

void Board::Complete() {
  const BoardProgress progress = view_.Progress();
  control_->Shutdown();
  // Never a board flashed without its record: one that cannot be written fails the board.
  if (std::string error; !Record("ok", "", progress.total, progress.seconds, true, error)) {
    result_.reason = "record";
    result_.message = "flashed, but could not record it: " + error;
    result_.exitCode = kExitUsage;
  } else {
    result_.ok = true;
  }
  result_.bytes = progress.total;
  result_.seconds = progress.seconds;
  state_ = State::kFinished;
}

void Board::Fail(const Failure& failure) {
  if (state_ == State::kWaitingToRetry) {
    // Stopped between attempts: the last one has its record (retried), so
    // the stop ends the attempt that was due, with nothing sent.
    ++result_.attempts;
    view_.Reset();
  }
  opener_.reset();       // cancels a set-up still under way
  control_->Shutdown();  // stops a running download: DTR dropped, line settings restored, port released
  const BoardProgress progress = view_.Progress();
  result_.ok = false;
  result_.reason = failure.reason;
  result_.message = failure.message;
  result_.exitCode = failure.exitCode;
  result_.bytes = progress.sent;
  result_.seconds = progress.seconds;
  state_ = State::kFinished;
  if (failure.reason == "record") return;  // the record is what failed
  if (std::string error; !Record(failure.reason, failure.message, progress.sent, progress.seconds, true, error)) {
    result_.message += " (and could not record it: " + error + ")";
  }
}

}  // namespace velmora::production
