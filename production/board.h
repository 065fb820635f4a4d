#pragma once
// One board of a production run: its port, its own download control (one
// reader thread, as in the window), what it has acknowledged so far and how
// it ended. Boards share the loaded image and nothing else, so one that
// fails (unplugged, silent, asking for the same packet forever) never stops
// or slows the others. Everything here runs on the run's thread except the
// view's progress and end, which the board's reader reports, and the port's
// set-up, which has a thread of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "production/before_each.h"
#include "production/clock.h"
#include "production/port_opener.h"
#include "production/production_record.h"
#include "production/wakeup.h"

namespace velmora::production {

// What every board of a run shares.
struct BoardSetup {
  TransmitImage* image = nullptr;
  ImageHeader* header = nullptr;
  std::string firmwareFile;
  double timeoutSeconds = 0;  // no packet acknowledged for that long ends an attempt; 0: never
  int retries = 0;            // further attempts after a failed one (a lost port excepted)
  std::function<void(const std::string&)> note;  // a one-line remark for a person
  const Clock* clock = nullptr;
  // The threads, locks and waits of every board (port set-up, reader, the
  // view's lock); the system's when null, the scheduler's under the simulation.
  Runtime* runtime = nullptr;
  // Makes the port object for a name; when empty, the port the name calls for.
  std::function<std::unique_ptr<SerialPort>(const std::string&)> makePort;
  // A command run before every attempt (through the system's shell), with
  // VELMORA_PORT, VELMORA_DEVICE, VELMORA_ATTEMPT and VELMORA_USB_SERIAL set;
  // a failure, or a run longer than hookSeconds, fails the attempt. Empty:
  // none. It has its own bound: the time-out counts from when it ended.
  std::string beforeEach;
  double hookSeconds = 30;
  ShellRunner runShell;  // runs beforeEach; when empty, RunShellCommand
  // Keeps the record of an attempt that ended; false with the reason when it
  // could not (the board then fails). Empty: no record is kept.
  std::function<bool(const AttemptRecord&, std::string& error)> record;
};

// How one board ended.
struct BoardResult {
  std::string port;
  bool ok = false;
  std::string reason = "ok";  // "ok" or a word such as "busy", "lost", "no-progress"
  std::string message;        // one line for a person; empty when ok
  int exitCode = 0;
  std::uint32_t bytes = 0;    // image bytes the device acknowledged
  double seconds = 0;         // from the first packet to the last acknowledgement or the end
  int attempts = 0;
};

// What the board's reader has reported so far.
struct BoardProgress {
  std::uint32_t sent = 0;  // image bytes put into acknowledged packets
  std::uint32_t total = 0;
  double seconds = 0;      // since the first packet
};

// The download control's view for one board: no drawing, only what the run
// reads back. The reader thread reports progress per packet; the clock is
// read only at the first and the last one.
class BoardView final : public DownloadView {
 public:
  BoardView(std::uint32_t transferLength, const Clock& clock, Wakeup& wake, Runtime& runtime)
      : total_(transferLength), clock_(clock), wake_(wake), mutex_(runtime.MakeMutex("board view")) {}

  int SelectedPortIndex() override { return 0; }
  void SetButtonText(const std::string&) override {}
  void EnablePortList(bool) override {}
  void SetTitle(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void ShowMessage(const Message& message) override;
  void DownloadEnded(DownloadOutcome how) override;
  // The board's run has no user-interface thread: work runs on the caller's.
  void RunOnUiThread(const std::function<void()>& work) override { work(); }
  int SetProgressPos(int pos) override;

  // A new attempt: progress, end and messages start afresh; the bar counts from now.
  void Reset();
  std::optional<DownloadOutcome> End();
  std::vector<Message> Messages();
  BoardProgress Progress();

 private:
  const std::uint32_t total_;
  const Clock& clock_;
  Wakeup& wake_;
  const std::unique_ptr<Runtime::Mutex> mutex_;
  bool counting_ = false;
  std::uint32_t highest_ = 0;
  TimePoint started_{}, finished_{};
  std::optional<DownloadOutcome> end_;
  std::vector<Message> messages_;
  int lastPos_ = 0;
};

class Board {
 public:
  enum class State {
    kIdle,             // not started yet
    kSettingUp,        // the port is being set up on its own thread
    kRunning,          // the download runs
    kWaitingToRetry,   // an attempt failed; the next starts at retryAt_
    kFinished,         // done or failed for good: the result says which
  };

  Board(std::string port, const BoardSetup& setup, Wakeup& wake);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& Port() const { return port_; }
  State CurrentState() const { return state_; }
  // Starts an attempt: the port is set up on a thread of its own, and the
  // download starts at a later Update once it is. False when it failed at
  // once and no retry is left (the result says why).
  bool Start();
  // Now and then: starts the download once the port is set up, notices the
  // end, a stall, and starts the next attempt when one is due. True once
  // the board has finished.
  bool Update();
  // Whether the download began since the last call: its port is set up and open.
  bool TakeBegan();
  // Stops the board for a reason from outside (a signal, a closed output).
  void Abort(const std::string& reason, const std::string& message, int exitCode);
  bool Finished() const { return state_ == State::kFinished; }
  bool WaitingToRetry() const { return state_ == State::kWaitingToRetry; }
  // Started, not finished and not setting up its port: a bar is drawn.
  bool Running() const { return state_ == State::kRunning || state_ == State::kWaitingToRetry; }
  // Whether this attempt opened its port, or is opening it now: what a stop
  // has to undo (not so while the command before the attempt runs).
  bool PortOpened() const;
  const BoardResult& Result() const { return result_; }
  BoardProgress Progress() { return view_.Progress(); }

 private:
  struct Failure {
    std::string reason, message;
    int exitCode;
    bool retry;  // another attempt could succeed (not for a missing device or permission)
  };
  void FinishSetUp();
  // The step before opening: the command before each attempt, when there is one.
  PortOpener::BeforeOpening HookFor(int attempt) const;
  // The one decision after a failed attempt: another attempt after pause, or the end.
  void AttemptFailed(const Failure& failure, Duration pause);
  // Why START did not begin the download: the file, the set-up's error or the control's.
  Failure StartFailure(PortError error);
  std::optional<Failure> SetUpTooLong() const;
  std::optional<Failure> StallFailure();
  void Fail(const Failure& failure);
  void Complete();
  // final: this attempt decided the board (done, failed for good, or stopped).
  bool Record(const std::string& result, const std::string& message, std::uint32_t bytes, double seconds,
              bool final, std::string& error);
  TimePoint Now() const { return setup_.clock->Now(); }

  const std::string port_;
  const BoardSetup& setup_;
  Wakeup& wake_;
  Runtime& runtime_;
  BoardView view_;
  FirmwareFile file_;
  std::unique_ptr<DownloadControl> control_;
  State state_ = State::kIdle;
  // The attempt's port while it is being set up, and once it is, until the control takes it.
  std::unique_ptr<PortOpener> opener_;
  TimePoint setUpSince_{};
  std::unique_ptr<SerialPort> preparedPort_;
  bool began_ = false;
  BoardResult result_;
  static constexpr auto kRetryPause = std::chrono::seconds(1);
  TimePoint retryAt_{};
};

// The reason word of a port failure.
std::string PortFailureReason(PortErrorKind kind);

}  // namespace velmora::production
