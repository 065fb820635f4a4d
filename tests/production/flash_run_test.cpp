// The production run driven by the test: a clock the test moves, ports it
// plugs, unplugs and swaps, ports that are busy, silent or never finish
// opening, and stops from outside. Real boards are the simulator on
// pseudo-terminals; a run of many seconds on the run's clock takes
// milliseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/exit_codes.h"
#include "production/flash_run.h"
#include "tests/support/image_fixture.h"
#include "tests/support/simulated_device.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"
#include "platform/platform.h"

namespace velmora::production {
namespace {

using namespace std::chrono_literals;

class FakeClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
  void Advance(Duration by) { now_ += by.count(); }

 private:
  std::atomic<Duration::rep> now_{Duration(1h).count()};
};

// Ports the test plugs in and swaps: present or not, and which device is there.
class FakePresence final : public PortPresence {
 public:
  bool Present(const std::string& port) override { return !Instance(port).empty(); }
  std::string Instance(const std::string& port) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(port);
    return it == devices_.end() ? "" : it->second;
  }
  std::string UsbSerial(const std::string& port) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = serials_.find(port);
    return it == serials_.end() ? "" : it->second;
  }
  void SetSerial(const std::string& port, const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    serials_[port] = serial;
  }
  std::vector<std::string> UsbPorts() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ports;
    for (const auto& [port, device] : devices_) ports.push_back(port);
    return ports;
  }
  void Plug(const std::string& port, const std::string& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[port] = device;
  }
  void Unplug(const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.erase(port);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> devices_;
  std::map<std::string, std::string> serials_;
};

// What the run showed, one line per event.
class RecordingDisplay final : public FlashDisplay {
 public:
  void Header(const std::vector<std::string>&, bool) override {}
  void BoardStarted(const std::string& port) override { Add("start " + port); }
  void BoardRunning(const std::string& port) override { Add("running " + port); }
  void Tick(const std::vector<RunningBoard>&) override {}
  void BoardEnded(const BoardResult& r) override {
    Add((r.ok ? "done " : "failed " + r.reason + " ") + r.port + " attempts " + std::to_string(r.attempts));
  }
  void Counts(const BoardCounts& counts) override { Add("counts " + counts.Text()); }
  void Note(const std::string& text) override { Add("note " + text); }
  void Summary(const std::vector<BoardResult>&, bool) override {}
  bool OutputClosed() const override { return false; }

  std::string Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_ += line + "\n";
  }
  std::mutex mutex_;
  std::string events_;
};

// How many real devices' ports are open. While one is, a transfer runs on
// real time: the run's clock stands still, so that a pause of a loaded
// machine never looks like a stall to the time-out.
std::atomic<int> g_openDevicePorts{0};

// A port that behaves as the test says once opened: Open may fail, never
// finish until cancelled, or open the real device at another path; a
// silent port answers nothing until its wait is cancelled.
class TestPort final : public SerialPort {
 public:
  enum class Kind { kBusy, kOpenNeverEnds, kSilent, kDevice };
  TestPort(Kind kind, std::string devicePath = {}) : kind_(kind), devicePath_(std::move(devicePath)) {
    if (kind_ == Kind::kDevice) real_ = MakeSerialPort();
  }
  ~TestPort() override { CountOpen(false); }

  PortError Open(const std::string& name) override {
    if (kind_ == Kind::kBusy) return {PortErrorKind::kBusy, 0, name, "cannot open", "in use by another program"};
    if (kind_ == Kind::kOpenNeverEnds) WaitForCancel();
    if (kind_ == Kind::kDevice) {
      PortError error = real_->Open(devicePath_);
      CountOpen(!error);
      return error;
    }
    return cancelled_ ? PortError{PortErrorKind::kOther, 0, name, "stopped opening"} : PortError{};
  }
  bool GetLineSettings() override { return real_ ? real_->GetLineSettings() : true; }
  PortError SetLineSettings(const LineSettings& line) override { return real_ ? real_->SetLineSettings(line) : PortError{}; }
  void Purge() override {
    if (real_) real_->Purge();
  }
  void SetModemLines(ModemLines lines) override {
    if (real_) real_->SetModemLines(lines);
  }
  WaitResult WaitForInput() override {
    if (real_) return real_->WaitForInput();
    WaitForCancel();
    return WaitResult::kCancelled;
  }
  void CancelWait() override {
    if (real_) real_->CancelWait();
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cancelledSignal_.notify_all();
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override { return real_ ? real_->Read(buffer, max) : 0; }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    return real_ ? real_->Write(bytes, count) : !cancelled_;
  }
  void Close() override {
    CancelWait();
    if (real_) real_->Close();
    CountOpen(false);
  }

 private:
  void CountOpen(bool open) {
    if (counted_.exchange(open) != open) g_openDevicePorts += open ? 1 : -1;
  }
  void WaitForCancel() {
    std::unique_lock<std::mutex> lock(mutex_);
    cancelledSignal_.wait(lock, [this] { return cancelled_.load(); });
  }

  const Kind kind_;
  const std::string devicePath_;
  std::unique_ptr<SerialPort> real_;
  std::mutex mutex_;
  std::condition_variable cancelledSignal_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> counted_{false};  // in g_openDevicePorts
};

// The command before each attempt as the test plays it: every run waits
// until the test ends them all (or the board stops it), then exits with
// the code the test gives.
class HeldHook {
 public:
  ShellRunner Runner() {
    return [this](const std::string&, const ShellEnvironment&, int milliseconds, const std::atomic<bool>& stop) {
      std::unique_lock<std::mutex> lock(mutex_);
      bounds_.push_back(milliseconds);
      changed_.notify_all();
      while (!exitCode_ && !stop) changed_.wait_for(lock, 5ms);  // the stop is an atomic, not a signal
      ShellResult result;
      result.end = exitCode_ ? ShellResult::End::kExited : ShellResult::End::kStopped;
      result.exitCode = exitCode_.value_or(-1);
      return result;
    };
  }
  // Waits (on real time: the boards' set-up threads) until count runs started.
  bool WaitForRuns(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return bounds_.size() >= count; });
  }
  void EndAll(int exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    exitCode_ = exitCode;
    changed_.notify_all();
  }
  // The time-out each run was given, in milliseconds.
  std::vector<int> Bounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bounds_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> bounds_;
  std::optional<int> exitCode_;
};

class FlashRunTest : public ::testing::Test {
 protected:
  // Records each attempt as a line "PORT ATTEMPT RESULT final|retried".
  void KeepRecordLines(std::mutex& mutex, std::string& records) {
    setup_.record = [&mutex, &records](const AttemptRecord& attempt, std::string&) {
      std::lock_guard<std::mutex> lock(mutex);
      records += attempt.port + " " + std::to_string(attempt.attempt) + " " + attempt.result +
                 (attempt.final ? " final\n" : " retried\n");
      return true;
    };
  }

  FlashRunTest() {
    samples::WriteFile(firmware_, samples::SampleSealedFirmware());
    setup_.image = loaded_.image.get();
    setup_.header = &loaded_.header;
    setup_.firmwareFile = firmware_;
    setup_.clock = &clock_;
    setup_.note = [this](const std::string& text) { display_.Note(text); };
    setup_.makePort = [this](const std::string& port) { return MakePort(port); };
  }

  // Each port name gets the ports the test lined up for it, one per attempt;
  // a name with none left opens the device plugged in under it.
  std::unique_ptr<SerialPort> MakePort(const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queued = attempts_[port];
    if (!queued.empty()) {
      const TestPort::Kind kind = queued.front();
      queued.erase(queued.begin());
      return std::make_unique<TestPort>(kind);
    }
    return std::make_unique<TestPort>(TestPort::Kind::kDevice, devicePaths_[port]);
  }
  void LineUp(const std::string& port, std::vector<TestPort::Kind> attempts) { attempts_[port] = std::move(attempts); }
  void PlugDevice(const std::string& port, const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devicePaths_[port] = path;
    }
    presence_.Plug(port, path);
  }

  // A tick of the run's clock, unless a real device's transfer runs; the
  // real wait only lets the boards' threads (port set-up, readers) move on,
  // and ends early when one of them reports. Whether the clock moved.
  bool Tick(FlashRun& run) {
    run.Step();
    const bool moves = g_openDevicePorts == 0;
    if (moves) clock_.Advance(FlashRun::kTick);
    wake_.WaitUntil(std::chrono::steady_clock::now() + 20ms);
    return moves;
  }
  // Ticks until the events hold text (times times), at most 400 ticks of the
  // run's clock; a minute of real time is only a fail-safe.
  bool TickUntil(FlashRun& run, const std::string& text, int times = 1) {
    const auto count = [&] {
      const std::string events = display_.Events();
      int found = 0;
      for (auto at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) ++found;
      return found;
    };
    const auto failSafe = std::chrono::steady_clock::now() + 60s;
    for (int ticks = 0; ticks < 400 && count() < times && std::chrono::steady_clock::now() < failSafe;) {
      if (Tick(run)) ++ticks;
    }
    return count() >= times;
  }

  velmora::testing::TempDir temp_;
  const std::string firmware_ = temp_.Path() + "/qor.bin";
  velmora::testing::LoadOutcome loaded_ = velmora::testing::Load(samples::SampleSealedFirmware());
  FakeClock clock_;
  FakePresence presence_;
  RecordingDisplay display_;
  Wakeup wake_;
  BoardSetup setup_;
  std::mutex mutex_;
  std::map<std::string, std::vector<TestPort::Kind>> attempts_;
  std::map<std::string, std::string> devicePaths_;
};

// A busy port is tried again after a pause on the run's clock; the third
// attempt finds the board and flashes it byte for byte.
TEST_F(FlashRunTest, RetriesABusyPortUntilItComesFree) {
  velmora::testing::SimulatedDevice device;
  PlugDevice("A", device.Path());
  LineUp("A", {TestPort::Kind::kBusy, TestPort::Kind::kBusy});
  setup_.retries = 2;
  FlashRun run({}, setup_, display_, presence_, wake_);
  run.AddPort("A");
  ASSERT_TRUE(TickUntil(run, "done A attempts 3")) << display_.Events();
  EXPECT_NE(display_.Events().find("note A: attempt 2 failed: port A is in use by another program"), std::string::npos) << display_.Events();
  device.Finish(false);
  ASSERT_EQ(device.Reports().size(), 1u);
  EXPECT_TRUE(device.Reports()[0].verified) << device.Reports()[0].verdict;
  EXPECT_EQ(run.ExitCode(), 0);
}

// A table of boards that never get anywhere, each bounded by the time-out on
// the run's clock: a silent device, a port whose set-up never ends; with
// one retry each fails twice, and says why.
TEST_F(FlashRunTest, TheTimeOutEndsStallsAndSetUpsThatNeverEnd) {
  const struct {
    TestPort::Kind kind;
    const char* says;
  } cases[] = {
      {TestPort::Kind::kSilent, "the device stayed silent"},
      {TestPort::Kind::kOpenNeverEnds, "still opening"},
  };
  setup_.timeoutSeconds = 1;
  setup_.retries = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    display_.Clear();
    LineUp("B", {c.kind, c.kind});
    FlashRun run({}, setup_, display_, presence_, wake_);
    run.AddPort("B");
    ASSERT_TRUE(TickUntil(run, "failed no-progress B attempts 2")) << display_.Events();
    const std::vector<BoardResult> results = run.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].message.find(c.says), std::string::npos) << results[0].message;
    EXPECT_EQ(run.ExitCode(), kExitNoAnswer);
  }
}

// The command before an attempt is bound by its own time (which it is
// given), not by --timeout: a power cycle longer than the time-out fails
// nothing, and the time-out of a set-up counts from when the port is
// being opened.
TEST_F(FlashRunTest, TheTimeOutStartsWhenTheCommandBeforeTheAttemptEnded) {
  velmora::testing::SimulatedDevice device;
  PlugDevice("H", device.Path());
  LineUp("N", {TestPort::Kind::kOpenNeverEnds});
  setup_.timeoutSeconds = 10;
  setup_.hookSeconds = 30;
  setup_.beforeEach = "power-cycle";
  HeldHook hook;
  setup_.runShell = hook.Runner();
  FlashRun run({}, setup_, display_, presence_, wake_);
  run.AddPort("H");
  run.AddPort("N");
  ASSERT_TRUE(hook.WaitForRuns(2));
  clock_.Advance(12s);
  for (int i = 0; i < 3; ++i) Tick(run);
  EXPECT_EQ(display_.Events().find("failed"), std::string::npos) << display_.Events();
  hook.EndAll(0);
  const TimePoint ended = clock_.Now();
  ASSERT_TRUE(TickUntil(run, "done H attempts 1")) << display_.Events();
  ASSERT_TRUE(TickUntil(run, "failed no-progress N attempts 1")) << display_.Events();
  EXPECT_GE(SecondsBetween(ended, clock_.Now()), 9.5) << "the time-out counts from the command's end";
  EXPECT_NE(run.Results()[1].message.find("for 10 s: still opening"), std::string::npos) << run.Results()[1].message;
  EXPECT_EQ(hook.Bounds(), std::vector<int>({30000, 30000}));
}

// What the command before an attempt did, as the run tells it: a failure
// with the end of what it said (cut where a character starts), a process it
// left holding its output (a remark when the command itself succeeded), and
// a huge command that could not start, repeated only in part.
TEST_F(FlashRunTest, WhatTheCommandBeforeAnAttemptDidIsToldInALine) {
  const auto ran = [](ShellResult::End end, int exitCode, std::string output, bool leftOpen, std::string error = {}) {
    ShellResult result;
    result.end = end;
    result.exitCode = exitCode;
    result.output = std::move(output);
    result.outputLeftOpen = leftOpen;
    result.error = std::move(error);
    return result;
  };
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  const struct {
    std::string command;
    ShellResult run;
    const char* ends;  // the board's end in the events
    std::string says;  // in the events (a remark) or the failure's message
  } cases[] = {
      {"power-cycle", ran(ShellResult::End::kExited, 0, "powered\n", true), "done",
       "note P: the command before attempt 1 (power-cycle) exited, but something it started kept its output open"},
      {"power-cycle", ran(ShellResult::End::kExited, 7, "hub 3\ndid not answer\n", true), "failed hook",
       "(power-cycle) failed with exit code 7; it said: hub 3 did not answer; something it started kept its output "
       "open"},
      {"power-cycle " + std::string(200 * 1024, 'x'),
       ran(ShellResult::End::kNotStarted, -1, "", false, "Argument list too long"), "failed hook",
       "(power-cycle " + std::string(188, 'x') + "...) did not start: Argument list too long"},
      {"power-cycle", ran(ShellResult::End::kExited, 1, "ignored " + accents + "!! the reason\n", false),
       "failed hook", "; it said: ..." + accents.substr(accents.size() - 286) + "!! the reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says.substr(0, 80));
    display_.Clear();
    velmora::testing::SimulatedDevice device;
    PlugDevice("P", device.Path());
    setup_.beforeEach = c.command;
    setup_.runShell = [&c](const std::string&, const ShellEnvironment&, int, const std::atomic<bool>&) { return c.run; };
    FlashRun run({}, setup_, display_, presence_, wake_);
    run.AddPort("P");
    ASSERT_TRUE(TickUntil(run, std::string(c.ends) + " P attempts 1")) << display_.Events();
    const std::string told = display_.Events() + run.Results()[0].message;
    EXPECT_NE(told.find(c.says), std::string::npos) << told.substr(0, 2000);
    EXPECT_LT(run.Results()[0].message.size(), 800u);
  }
}

// A station flashes a board once it has been plugged in for a tick, waits
// while it stays, flashes the one swapped in between two looks, and notes
// an unplugged board; a stop ends it with every result kept.
TEST_F(FlashRunTest, AStationFollowsBoardsPluggedSwappedAndUnplugged) {
  velmora::testing::SimulatedDevice first, second;
  FlashRun run({false, true, false}, setup_, display_, presence_, wake_);
  run.AddPort("S");
  for (int i = 0; i < 4; ++i) Tick(run);
  EXPECT_EQ(display_.Events().find("start S"), std::string::npos) << "nothing is plugged in yet";
  PlugDevice("S", first.Path());
  ASSERT_TRUE(TickUntil(run, "done S attempts 1")) << display_.Events();
  for (int i = 0; i < 4; ++i) Tick(run);
  EXPECT_EQ(display_.Events().find("start S", display_.Events().find("done S")), std::string::npos)
      << "the same board is not flashed again";
  PlugDevice("S", second.Path());  // another board in its place, never seen absent
  ASSERT_TRUE(TickUntil(run, "a new board in place of the last one")) << display_.Events();
  ASSERT_TRUE(TickUntil(run, "done S attempts 1", 2)) << display_.Events();
  EXPECT_NE(display_.Events().find("done S attempts 1\ncounts ok 2 \u00b7 failed 0 \u00b7 total 2\n"),
            std::string::npos) << "the station's count follows each board";
  presence_.Unplug("S");
  ASSERT_TRUE(TickUntil(run, "unplugged; waiting for the next board")) << display_.Events();
  run.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  const std::vector<BoardResult> results = run.Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok && results[1].ok);
  first.Finish(false);
  second.Finish(false);
  ASSERT_EQ(second.Reports().size(), 1u);
  EXPECT_TRUE(second.Reports()[0].verified);
}

// A station runs for days: it keeps the results of its last boards, not of
// every one, while its counts stay exact and its exit code is still its
// first failed board's.
TEST_F(FlashRunTest, AStationKeepsItsLastResultsAndExactCounts) {
  const std::size_t boards = FlashRun::kKeptResults + 5;
  FlashRun run({false, true, false}, setup_, display_, presence_, wake_);
  for (std::size_t i = 0; i < boards; ++i) {
    run.AddPort("P" + std::to_string(i));
    presence_.Plug("P" + std::to_string(i), "no such device");  // present, but opening it fails
  }
  const std::string total = "failed " + std::to_string(boards) + " \u00b7 total " + std::to_string(boards);
  ASSERT_TRUE(TickUntil(run, total)) << display_.Events().substr(0, 2000);
  const std::vector<BoardResult> results = run.Results();
  ASSERT_EQ(results.size(), FlashRun::kKeptResults);
  EXPECT_NE(run.ExitCode(), kExitOk);
  EXPECT_EQ(run.ExitCode(), results.front().exitCode);
}

// A stop ends every board whatever its phase, and every port still awaited,
// each with its own failed result.
TEST_F(FlashRunTest, AStopEndsBoardsInEveryPhase) {
  LineUp("opening", {TestPort::Kind::kOpenNeverEnds});
  LineUp("silent", {TestPort::Kind::kSilent});
  FlashRun run({}, setup_, display_, presence_, wake_);
  run.AddPort("opening");
  run.AddPort("silent");
  ASSERT_TRUE(TickUntil(run, "running silent")) << display_.Events();
  run.Stop({kExitSignalBase + 15, RunStop::Kind::kSignal, "terminated (SIGTERM)"});
  EXPECT_TRUE(run.AllDone());
  for (const BoardResult& result : run.Results()) {
    EXPECT_EQ(result.reason, "interrupted") << result.port;
    EXPECT_EQ(result.exitCode, 143) << result.port;
  }
  FlashRun waiting({true, false, false}, setup_, display_, presence_, wake_);
  waiting.AddPort("never");
  Tick(waiting);
  waiting.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  EXPECT_NE(display_.Events().find("failed interrupted never"), std::string::npos) << display_.Events();
  EXPECT_EQ(waiting.ExitCode(), 130);
}

// A stop says what it undid: a board stopped while the command before its
// attempt runs never had its port opened, so no DTR was dropped and no port
// released; a board stopped mid-download had both.
TEST_F(FlashRunTest, AStopSaysWhetherThePortWasOpened) {
  HeldHook hook;
  setup_.beforeEach = "power-cycle";
  setup_.runShell = hook.Runner();
  FlashRun hooked({}, setup_, display_, presence_, wake_);
  hooked.AddPort("H");
  ASSERT_TRUE(hook.WaitForRuns(1));
  Tick(hooked);
  hooked.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  ASSERT_EQ(hooked.Results().size(), 1u);
  EXPECT_EQ(hooked.Results()[0].message, "interrupted (Ctrl-C): stopped before H was opened");

  setup_.beforeEach.clear();
  LineUp("S", {TestPort::Kind::kSilent});
  FlashRun silent({}, setup_, display_, presence_, wake_);
  silent.AddPort("S");
  ASSERT_TRUE(TickUntil(silent, "running S")) << display_.Events();
  silent.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  ASSERT_EQ(silent.Results().size(), 1u);
  EXPECT_EQ(silent.Results()[0].message, "interrupted (Ctrl-C): download stopped, DTR dropped and S released");
}

// The record says which attempt decided each board: a busy port's first
// attempt is retried (not final) and the one that flashes it is final; a
// silent board stopped in its second attempt ends with a final record of
// the stop.
TEST_F(FlashRunTest, TheAttemptThatDecidedABoardIsRecordedAsFinal) {
  std::mutex mutex;
  std::string records;
  KeepRecordLines(mutex, records);
  velmora::testing::SimulatedDevice device;
  PlugDevice("A", device.Path());
  LineUp("A", {TestPort::Kind::kBusy});
  LineUp("S", {TestPort::Kind::kSilent, TestPort::Kind::kSilent});
  setup_.retries = 1;
  setup_.timeoutSeconds = 1;
  // Two runs: A's transfer takes real time while each tick moves the run's
  // clock, so beside A the silent board could run out its second attempt
  // before the stop that this case is about.
  FlashRun run({}, setup_, display_, presence_, wake_);
  run.AddPort("A");
  ASSERT_TRUE(TickUntil(run, "done A attempts 2")) << display_.Events();
  FlashRun silent({}, setup_, display_, presence_, wake_);
  silent.AddPort("S");
  ASSERT_TRUE(TickUntil(silent, "note S: attempt 1 failed")) << display_.Events();
  silent.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  device.Finish(false);
  for (const char* line : {"A 1 busy retried\n", "A 2 ok final\n", "S 1 no-progress retried\n", "S 2 interrupted final\n"}) {
    EXPECT_NE(records.find(line), std::string::npos) << line << records;
  }
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 4) << records;
}

// A board that is between two attempts when a stop comes, or when a station's
// board is pulled out: the last attempt keeps its one record (retried) and
// the attempt that was due is the final one; the board plugged in next is
// flashed as a board of its own, not as the last one's retry.
TEST_F(FlashRunTest, ABoardEndedBetweenTwoAttemptsIsRecordedOncePerAttempt) {
  std::mutex mutex;
  std::string records;
  KeepRecordLines(mutex, records);
  setup_.retries = 1;
  velmora::testing::SimulatedDevice pulled, next;
  LineUp("B", {TestPort::Kind::kBusy});
  LineUp("S", {TestPort::Kind::kBusy});
  PlugDevice("S", pulled.Path());

  FlashRun run({}, setup_, display_, presence_, wake_);
  run.AddPort("B");
  ASSERT_TRUE(TickUntil(run, "note B: attempt 1 failed")) << display_.Events();
  run.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  EXPECT_NE(display_.Events().find("failed interrupted B attempts 2"), std::string::npos) << display_.Events();

  FlashRun station({false, true, false}, setup_, display_, presence_, wake_);
  station.AddPort("S");
  ASSERT_TRUE(TickUntil(station, "note S: attempt 1 failed")) << display_.Events();
  presence_.Unplug("S");
  ASSERT_TRUE(TickUntil(station, "failed lost S attempts 2")) << display_.Events();
  PlugDevice("S", next.Path());
  ASSERT_TRUE(TickUntil(station, "done S attempts 1")) << display_.Events();
  station.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
  pulled.Finish();  // it never saw a host: stopped, not waited for
  next.Finish(false);
  EXPECT_TRUE(pulled.Reports().empty()) << "the board pulled out is never flashed";
  ASSERT_EQ(next.Reports().size(), 1u);
  EXPECT_TRUE(next.Reports()[0].verified);
  EXPECT_EQ(records, "B 1 busy retried\nB 2 interrupted final\nS 1 busy retried\nS 2 lost final\nS 1 ok final\n");
}

// A retry flashes the board that failed, or none. Board A fails its first
// attempt (the command before it exits 1) and, in the pause before the
// retry, is swapped for B: A ends as lost and B is flashed as a board of its
// own, with its own records. A power cycle by the command itself (the port
// goes and comes back while it runs), or a new device node with the same
// USB serial, is the same board: it is retried and done.
TEST_F(FlashRunTest, ARetryFlashesTheBoardThatFailedAndNoOther) {
  enum class During { kSwapBetweenLooks, kUnplugThenAnother, kOtherSerial, kHookPowerCycles, kSameSerialNewNode };
  const struct {
    const char* name;
    During during;
    const char* records;
  } cases[] = {
      {"swapped between two looks", During::kSwapBetweenLooks, "S 1 hook retried\nS 2 lost final\nS 1 ok final\n"},
      {"unplugged, another plugged in", During::kUnplugThenAnother, "S 1 hook retried\nS 2 lost final\nS 1 ok final\n"},
      {"another USB serial on the same node", During::kOtherSerial, "S 1 hook retried\nS 2 lost final\nS 1 ok final\n"},
      {"the command power-cycles the board", During::kHookPowerCycles, "S 1 hook retried\nS 2 ok final\n"},
      {"the same serial on a new node", During::kSameSerialNewNode, "S 1 hook retried\nS 2 ok final\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display_.Clear();
    std::mutex mutex;
    std::string records;
    KeepRecordLines(mutex, records);
    velmora::testing::SimulatedDevice first, second;
    PlugDevice("S", first.Path());
    const bool serials = c.during == During::kOtherSerial || c.during == During::kSameSerialNewNode;
    presence_.SetSerial("S", serials ? "A50285BI" : "");
    std::atomic<int> hookRuns{0};
    setup_.retries = 1;
    setup_.beforeEach = "power-cycle";
    setup_.runShell = [&](const std::string&, const ShellEnvironment&, int, const std::atomic<bool>&) {
      ShellResult result;
      result.end = ShellResult::End::kExited;
      result.exitCode = 0;
      if (++hookRuns == 1) {
        // The first run fails; this one power-cycled the board on its way.
        if (c.during == During::kHookPowerCycles) presence_.Plug("S", first.Path() + " (after a power cycle)");
        result.exitCode = 1;
      }
      return result;
    };
    FlashRun run({false, true, false}, setup_, display_, presence_, wake_);
    run.AddPort("S");
    ASSERT_TRUE(TickUntil(run, "note S: attempt 1 failed")) << display_.Events();
    switch (c.during) {
      case During::kSwapBetweenLooks:
        PlugDevice("S", second.Path());
        break;
      case During::kUnplugThenAnother:
        presence_.Unplug("S");
        Tick(run);
        PlugDevice("S", second.Path());
        break;
      case During::kOtherSerial:
        presence_.SetSerial("S", "B77710QX");
        {
          std::lock_guard<std::mutex> lock(mutex_);
          devicePaths_["S"] = second.Path();
        }
        break;
      case During::kHookPowerCycles:
        break;
      case During::kSameSerialNewNode:
        presence_.Plug("S", first.Path() + " (plugged in again)");
        break;
    }
    ASSERT_TRUE(TickUntil(run, "done S attempts")) << display_.Events();
    for (int i = 0; i < 3; ++i) Tick(run);
    run.Stop({kExitSignalBase + 2, RunStop::Kind::kSignal, "interrupted (Ctrl-C)"});
    const bool swapped = std::string(c.records).find("lost") != std::string::npos;
    // The board flashed has ended its transfer; the other never saw a host: stopped, not waited for.
    first.Finish(swapped);
    second.Finish(!swapped);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(first.Reports().size(), swapped ? 0u : 1u) << "the board that failed is flashed only by its retry";
    EXPECT_EQ(second.Reports().size(), swapped ? 1u : 0u) << "the board swapped in is flashed as its own";
    if (swapped) {
      EXPECT_NE(display_.Events().find("failed lost S attempts 2\ncounts ok 0 \u00b7 failed 1"), std::string::npos)
          << display_.Events();
    }
  }
}

}  // namespace
}  // namespace velmora::production
