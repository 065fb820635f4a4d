#include "tests/sim/line_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "production/exit_codes.h"
#include "production/flash_run.h"

namespace velmora::sim {

namespace {

using namespace velmora::production;

constexpr double kLineStopBoundMs = 500;   // a signal or a closed output ends every board within this
constexpr double kLastMomentMs = 30000;    // the hands stop a run still going then
constexpr double kGiveUpMs = 5000;         // a run still going this long after its stop is stuck
constexpr double kHandsEveryMs = 40;       // how often the hands look at the boards
// The next board goes in this long after the last came out: longer than the
// run's tick, so the run sees the port empty between two boards.
constexpr double kReplugMs = 300;

std::string PortName(int index) { return "SIM" + std::to_string(index); }

// Where one attempt of a board opened its port: the line, and the port
// into that line's ReleasedOnFinish.
struct AttemptPort {
  SimLine* line = nullptr;
  std::size_t index = 0;
};

// One board as the checks see it: the line it is flashed on and its records.
// A board plugged in while the command before an attempt runs takes the
// place of the one there: without a USB serial the run cannot tell it from
// the same board come back from the command's power cycle.
struct BoardLog {
  std::string port;
  SimLine* line = nullptr;
  std::vector<AttemptPort> ports;  // each attempt's port
  std::vector<AttemptRecord> records;
  std::vector<bool> written;
  bool ended = false;
  int attempts = 0;  // as its result says
};

// The boards, ports and people around a FlashRun: which boards are plugged
// in (PortPresence), what the run shows (FlashDisplay, where the checks of
// each board's end and of the station's counts run), and the hands that
// pull boards out, plug new ones in and press Ctrl-C.
class LineWorld final : public PortPresence, public FlashDisplay {
 public:
  LineWorld(const Scenario& scenario, Scheduler& scheduler, const LoadedImage& loaded, Verdict& verdict)
      : scenario_(scenario), plan_(scenario.plan), scheduler_(scheduler), loaded_(loaded), verdict_(verdict) {
    for (int p = 0; p < plan_.ports; ++p) {
      ports_.push_back({});
      Plug(p);
    }
  }

  // PortPresence
  bool Present(const std::string& port) override { return At(port).present; }
  std::string Instance(const std::string& port) override {
    const Port& at = At(port);
    return at.present ? port + "#" + std::to_string(at.lines.size()) : "";
  }
  std::vector<std::string> UsbPorts() override { return {}; }

  // FlashDisplay
  void Header(const std::vector<std::string>&, bool) override {}
  void BoardStarted(const std::string& port) override {
    scheduler_.Note("run: board on " + port + " starts");
    Port& at = At(port);
    at.board = static_cast<int>(boards_.size());
    boards_.push_back({port, at.lines.back().get(), {}, {}, {}, false, 0});
  }
  void BoardRunning(const std::string& port) override { scheduler_.Note("run: " + port + " runs"); }
  void Tick(const std::vector<RunningBoard>&) override {}
  void BoardEnded(const BoardResult& result) override;
  void Counts(const BoardCounts& counts) override;
  void Note(const std::string& text) override { scheduler_.Note("note: " + text); }
  void Summary(const std::vector<BoardResult>&, bool) override {}
  bool OutputClosed() const override { return outputClosed_; }

  std::unique_ptr<SerialPort> MakePort(const std::string& port) {
    Port& at = At(port);
    if (at.board >= 0) {
      BoardLog& board = boards_[at.board];
      board.ports.push_back({at.lines.back().get(), at.lines.back()->ReleasedOnFinish().size()});
      // Every attempt of a board is made on that board: a retry that opens
      // the one plugged in since would flash it under the first one's name.
      if (board.line != at.lines.back().get()) {
        verdict_.Fail("attempt " + std::to_string(board.ports.size()) + " of the board on " + port +
                      " opened the board plugged in after it");
      }
    }
    if (at.swapDueMs >= 0) {
      at.swapDueMs = -1;  // the retry came at once (a stall): there was no pause to swap the board in
      scheduler_.Note("hands: no pause before " + port + "'s retry, nothing swapped");
    }
    return at.lines.back()->MakePort();
  }
  void Record(const AttemptRecord& attempt, bool written) {
    Port& port = At(attempt.port);
    const int board = port.board;
    if (board < 0) {
      verdict_.Fail("a record for " + attempt.port + " where no board started");
      return;
    }
    if (boards_[board].ended) verdict_.Fail("a record of attempt " + std::to_string(attempt.attempt) + " on " +
                                            attempt.port + " after its board ended");
    boards_[board].records.push_back(attempt);
    boards_[board].written.push_back(written);
    if (attempt.result == "no-progress" && stallRecordedMs_ < 0 && plan_.stopAfterStallMs >= 0) {
      stallRecordedMs_ = scheduler_.NowMs();
      if (plan_.stopAfterStallMs == 0) RequestStop("stop: as the stall is recorded");
    }
    if (!attempt.final && plan_.swapInPauseMs >= 0 && !swapped_) {
      swapped_ = true;
      port.swapDueMs = scheduler_.NowMs();
    }
  }

  // The hands: a thread of their own, as a person beside the line.
  void Hands();
  void SetWakeup(Wakeup& wake) { wake_ = &wake; }
  // A stop the run has not taken yet.
  std::optional<RunStop> TakeStop();
  double StopRequestedMs() const { return stopRequestedMs_; }
  void RunOver() { runOver_ = true; }
  // The command before an attempt on port begins (running) or has ended.
  void HookRuns(const std::string& port, bool running) { At(port).hookRunning = running; }
  void CheckAtTheEnd(const std::vector<BoardResult>& results);

 private:
  struct Port {
    std::vector<std::unique_ptr<SimLine>> lines;  // one per board plugged in, the last is there now
    bool present = false;
    int board = -1;  // the board started last on this port, into boards_
    double unpluggedAtMs = 0;
    double swapDueMs = -1;  // a board waits for its retry since then: it is swapped
    double swapPlugMs = -1;  // the board swapped in goes in then
    bool hookRunning = false;  // the command before an attempt of its board runs
  };
  Port& At(const std::string& port) { return ports_[std::stoi(port.substr(3))]; }
  void Plug(int p) {
    ports_[p].lines.push_back(std::make_unique<SimLine>(scheduler_, scenario_.device, scenario_.line));
    ports_[p].present = true;
    scheduler_.Note("hands: a board on " + PortName(p));
    Port& port = ports_[p];
    if (port.hookRunning && port.board >= 0 && !boards_[port.board].ended) {
      // The device node made anew while the command runs is what its power
      // cycle makes too: the board there now is the running board's.
      boards_[port.board].line = port.lines.back().get();
      scheduler_.Note("hands: plugged in while the command before " + PortName(p) +
                      "'s attempt runs, as its power cycle would");
    }
  }
  void RequestStop(const char* why) {
    if (stopRequestedMs_ >= 0) return;
    scheduler_.Note(std::string("hands: ") + why + (plan_.outputCloses ? " (the output closes)" : " (Ctrl-C)"));
    stopRequestedMs_ = scheduler_.NowMs();
    if (plan_.outputCloses) outputClosed_ = true;
    wake_->Raise();
  }
  // The board that failed is pulled out in the pause before its retry, and
  // another goes in at once or a moment later.
  void Swap(int p);
  // How long the hands may sleep before something planned is due.
  double NextLookMs(double now) const;
  // Whether the board plugged in last on port was flashed and ended.
  bool BoardEndedOn(const Port& port) const {
    return port.board >= 0 && boards_[port.board].line == port.lines.back().get() && boards_[port.board].ended;
  }
  void Unplug(Port& port) {
    port.lines.back()->Unplug();
    port.present = false;
    port.unpluggedAtMs = scheduler_.NowMs();
  }
  void CheckRecords(const BoardLog& board, const BoardResult& result);

  const Scenario& scenario_;
  const LinePlan& plan_;
  Scheduler& scheduler_;
  const LoadedImage& loaded_;
  Verdict& verdict_;
  std::vector<Port> ports_;
  std::vector<BoardLog> boards_;
  int endedBoards_ = 0;
  int okBoards_ = 0;
  double stopRequestedMs_ = -1;
  bool stopTaken_ = false;
  bool outputClosed_ = false;
  bool runOver_ = false;
  bool unplugged_ = false;
  bool swapped_ = false;
  double stallRecordedMs_ = -1;
  Wakeup* wake_ = nullptr;
};

void LineWorld::BoardEnded(const BoardResult& result) {
  scheduler_.Note("run: " + result.port + " ended " + (result.ok ? "done" : result.reason) + " after " +
                  std::to_string(result.attempts) + " attempts: " + result.message);
  if (result.attempts == 0) return;  // stopped while waiting for its port to appear: no board
  Port& port = At(result.port);
  if (port.board < 0 || boards_[port.board].ended) {
    verdict_.Fail("an end for " + result.port + " where no board runs");
    return;
  }
  BoardLog& board = boards_[port.board];
  board.ended = true;
  board.attempts = result.attempts;
  ++endedBoards_;
  if (result.ok) ++okBoards_;
  if (result.ok && VerifiedImages(*board.line, loaded_) == 0) {
    verdict_.Fail(result.port + " done while its device does not hold the whole image");
  }
  CheckRecords(board, result);
}

// One record per ended attempt, in order; final on the last one only; a
// board done has its final "ok" record written.
void LineWorld::CheckRecords(const BoardLog& board, const BoardResult& result) {
  const std::size_t n = board.records.size();
  if (n != static_cast<std::size_t>(result.attempts)) {
    verdict_.Fail(board.port + ": " + std::to_string(result.attempts) + " attempts and " + std::to_string(n) +
                  " records");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const AttemptRecord& record = board.records[i];
    const bool last = i + 1 == n;
    if (record.attempt != static_cast<int>(i) + 1) {
      verdict_.Fail(board.port + ": record " + std::to_string(i + 1) + " says attempt " + std::to_string(record.attempt));
    }
    if (!last && (record.final || !board.written[i])) {
      verdict_.Fail(board.port + ": attempt " + std::to_string(i + 1) + " was retried but its record says final or " +
                    "was not written");
    }
    if (last && !record.final && board.written[i]) {
      verdict_.Fail(board.port + ": the last attempt's record is not final");
    }
    if (i < board.ports.size() && board.ports[i].line->ReleasedOnFinish()[board.ports[i].index] &&
        record.result != "ok") {
      verdict_.Fail(board.port + ": attempt " + std::to_string(i + 1) + " completed but was recorded as " +
                    record.result);
    }
  }
  if (result.ok && (board.records.back().result != "ok" || !board.written.back())) {
    verdict_.Fail(board.port + " done without its final record written");
  }
}

void LineWorld::Counts(const BoardCounts& counts) {
  scheduler_.Note("run: counts " + counts.Text());
  if (counts.ok != okBoards_ || counts.ok + counts.failed != endedBoards_) {
    verdict_.Fail("the station counts " + counts.Text() + " after " + std::to_string(endedBoards_) +
                  " boards ended, " + std::to_string(okBoards_) + " of them done with their record");
  }
}

void LineWorld::Swap(int p) {
  Port& port = ports_[p];
  port.swapDueMs = -1;
  if (!port.present) return;
  scheduler_.Note("hands: the board on " + PortName(p) + " is swapped before its retry");
  Unplug(port);
  port.swapPlugMs = scheduler_.NowMs() + plan_.swapInPauseMs;
  if (plan_.swapInPauseMs == 0) {
    port.swapPlugMs = -1;
    Plug(p);
  }
}

double LineWorld::NextLookMs(double now) const {
  double next = now + kHandsEveryMs;
  if (plan_.stopAfterStallMs > 0 && stallRecordedMs_ >= 0 && stopRequestedMs_ < 0) {
    const double due = stallRecordedMs_ + plan_.stopAfterStallMs;
    if (due > now) next = std::min(next, due);
  }
  for (const Port& port : ports_) {
    if (port.swapPlugMs > now) next = std::min(next, port.swapPlugMs);
  }
  return next - now;
}

void LineWorld::Hands() {
  while (!runOver_) {
    scheduler_.SleepMs(NextLookMs(scheduler_.NowMs()));
    if (runOver_) break;
    const double now = scheduler_.NowMs();
    if (plan_.unplugAtMs >= 0 && now >= plan_.unplugAtMs && !unplugged_) {
      unplugged_ = true;
      Unplug(ports_[0]);
    }
    for (int p = 0; p < plan_.ports; ++p) {
      Port& port = ports_[p];
      if (port.swapDueMs >= 0 && now > port.swapDueMs) Swap(p);
      if (port.swapPlugMs >= 0 && now >= port.swapPlugMs) {
        port.swapPlugMs = -1;
        if (!port.present) Plug(p);
      }
    }
    if (stopRequestedMs_ >= 0 && now - stopRequestedMs_ > kGiveUpMs) {
      scheduler_.GiveUp("the run did not end " + std::to_string(kGiveUpMs) + " ms after its stop");
    }
    if (plan_.stopAtMs >= 0 && now >= plan_.stopAtMs) RequestStop("stop");
    if (stallRecordedMs_ >= 0 && now >= stallRecordedMs_ + plan_.stopAfterStallMs) {
      RequestStop("stop: a moment after a stall");
    }
    if (now >= kLastMomentMs) RequestStop("stop: the run took too long");
    if (!plan_.station) continue;
    bool allDone = true;
    for (int p = 0; p < plan_.ports; ++p) {
      Port& port = ports_[p];
      const bool more = static_cast<int>(port.lines.size()) < plan_.boardsPerPort;
      if (port.present && BoardEndedOn(port)) {
        Unplug(port);
      } else if (!port.present && more && port.swapPlugMs < 0 && now - port.unpluggedAtMs >= kReplugMs) {
        Plug(p);
      }
      if (more || !BoardEndedOn(port)) allDone = false;
    }
    if (allDone) RequestStop("stop: every board was flashed");
  }
}

std::optional<RunStop> LineWorld::TakeStop() {
  if (stopRequestedMs_ < 0 || stopTaken_) return std::nullopt;
  stopTaken_ = true;
  if (plan_.outputCloses) return RunStop{kExitOutputClosed, RunStop::Kind::kOutputClosed, "standard output was closed"};
  return RunStop{kExitInterrupted, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"};
}

// After every run: exactly one record per ended attempt and exactly one
// final record per board (none only when writing a record is what failed).
void LineWorld::CheckAtTheEnd(const std::vector<BoardResult>& results) {
  for (const BoardLog& board : boards_) {
    if (!board.ended) {
      verdict_.Fail("a board on " + board.port + " never ended");
      continue;
    }
    const auto finals = std::count_if(board.records.begin(), board.records.end(),
                                      [](const AttemptRecord& record) { return record.final; });
    const bool storeFailed = !board.written.empty() && !board.written.back();
    if (static_cast<int>(board.records.size()) != board.attempts || finals > 1 || (finals == 0 && !storeFailed)) {
      verdict_.Fail("the board on " + board.port + " ended after " + std::to_string(board.attempts) + " attempts with " +
                    std::to_string(board.records.size()) + " records, " + std::to_string(finals) + " of them final");
    }
  }
  if (!plan_.station && static_cast<int>(results.size()) != plan_.ports) {
    verdict_.Fail(std::to_string(results.size()) + " results for " + std::to_string(plan_.ports) + " ports");
  }
  for (const Port& port : ports_) {
    for (const auto& line : port.lines) {
      if (line->OpenPorts() != 0) verdict_.Fail("a port is still open after the run");
      if (!line->Violation().empty()) verdict_.Fail(line->Violation());
    }
  }
}

// The command before each attempt, as the scenario says: it takes hookMs,
// every hookFailEvery-th run fails, and a stop or its bound ends it.
ShellRunner SimHook(Scheduler& scheduler, const LinePlan& plan, int& runs, LineWorld& world) {
  return [&scheduler, &plan, &runs, &world](const std::string&, const ShellEnvironment& environment, int timeoutMs,
                                            const std::atomic<bool>& stop) {
    const int run = ++runs;
    std::string port;
    for (const auto& [name, value] : environment) {
      if (name == "VELMORA_PORT") port = value;
    }
    world.HookRuns(port, true);
    const double started = scheduler.NowMs();
    ShellResult result;
    for (;;) {
      const double took = scheduler.NowMs() - started;
      if (stop) {
        result.end = ShellResult::End::kStopped;
        break;
      }
      if (took >= timeoutMs) {
        result.end = ShellResult::End::kTimedOut;
        break;
      }
      if (took >= plan.hookMs) {
        result.end = ShellResult::End::kExited;
        result.exitCode = plan.hookFailEvery > 0 && run % plan.hookFailEvery == 0 ? 1 : 0;
        if (result.exitCode != 0) result.output = "the hub port did not switch";
        break;
      }
      scheduler.SleepMs(std::min(10.0, plan.hookMs - took));
    }
    world.HookRuns(port, false);
    scheduler.Note("hook run " + std::to_string(run) + " ends " + std::to_string(static_cast<int>(result.end)) +
                   " code " + std::to_string(result.exitCode));
    return result;
  };
}

}  // namespace

void RunLine(const Scenario& scenario, Scheduler& scheduler, const LoadedImage& loaded, Verdict& verdict) {
  const LinePlan& plan = scenario.plan;
  LineWorld world(scenario, scheduler, loaded, verdict);
  Wakeup wake(scheduler);
  world.SetWakeup(wake);
  const RuntimeClock clock(scheduler);
  ImageHeader header = loaded.header;
  int hookRuns = 0;
  int recordWrites = 0;
  BoardSetup setup;
  setup.image = loaded.image.get();
  setup.header = &header;
  setup.firmwareFile = loaded.path;
  setup.timeoutSeconds = scenario.timeoutMs / 1000.0;
  setup.retries = plan.retries;
  setup.note = [&world](const std::string& text) { world.Note(text); };
  setup.clock = &clock;
  setup.runtime = &scheduler;
  setup.makePort = [&world](const std::string& port) { return world.MakePort(port); };
  if (plan.hook) {
    setup.beforeEach = "power-cycle";
    setup.hookSeconds = plan.hookBoundMs / 1000.0;
    setup.runShell = SimHook(scheduler, plan, hookRuns, world);
  }
  setup.record = [&](const AttemptRecord& attempt, std::string& error) {
    if (plan.recordMs > 0) scheduler.SleepMs(plan.recordMs);
    // The record's write and flush to the disk, as the record file makes them.
    const bool fails = recordWrites++ == plan.recordFailAt || InjectFault(FaultPoint::kRecordWrite) ||
                       InjectFault(FaultPoint::kRecordFsync);
    scheduler.Note("record " + attempt.port + " attempt " + std::to_string(attempt.attempt) + " " + attempt.result +
                   (attempt.final ? " final" : " retried") + (fails ? ": cannot be written" : ""));
    world.Record(attempt, !fails);
    if (fails) error = "no space left on the disk";
    return !fails;
  };

  std::vector<BoardResult> results;
  {
    FlashRun run({false, plan.station, false}, setup, world, world, wake);
    for (int p = 0; p < plan.ports; ++p) run.AddPort(PortName(p));
    const std::unique_ptr<Runtime::Thread> hands = [&] {
      const FaultExemption harness;  // the hands are the world's, not the program's
      return scheduler.StartThread("hands", [&] { world.Hands(); });
    }();
    const auto takeStop = [&world]() -> RunStop {
      if (const std::optional<RunStop> stop = world.TakeStop()) return *stop;
      return {};
    };
    run.Run(takeStop, [&] { wake.WaitUntilMs(scheduler.NowMs() + 250); });
    const double stoppedAt = world.StopRequestedMs();
    if (stoppedAt >= 0 && scheduler.NowMs() - stoppedAt > kLineStopBoundMs) {
      verdict.Fail("the run took " + std::to_string(scheduler.NowMs() - stoppedAt) + " ms to stop");
    }
    results = run.Results();
    world.RunOver();
    hands->Join();
  }
  world.CheckAtTheEnd(results);
}

}  // namespace velmora::sim
