/*
 * Plays one download scenario against a simulated serial device on a seeded scheduler with virtual
 * time, and turns broken checks into a failure text. PrepareFirmware has to run first, because it
 * fills the table of images that the runs and descriptions read. RunScenario then arms the
 * scenario's faults and, inside the scheduler's run, hands control to the window, the page or the
 * production line. The window and the page drive the download code while a separate stall oracle
 * and the device's own reports supply the expected answers. Mismatches go to one shared Verdict,
 * and a deadlock ends the process instead of returning a result.
 */
#include "tests/sim/scenario.h"

#include "tests/sim/checks.h"
#include "tests/sim/line_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "download/download_control.h"
#include "download/stream_session.h"
#include "image/firmware_loader.h"
#include "platform/sim/scheduler.h"
#include "tools/samples/firmware_builder.h"

namespace velmora::sim {

namespace {

// Indexed by image number, in step with the loop in PrepareFirmware. These are lengths of the
// input files; the checks work with TransferLength of the built header instead.
constexpr std::size_t kFileLengths[kImageCount] = {200, 600, 1500, 3000, 9812};
constexpr double kCheckEveryMs = 250;   // the production line's and the page's look at the stall rule
constexpr double kStopBoundMs = 250;    // a stop ends the download within this (the 200 x 1 ms wait and change)

// Lookups use operator[], so an index that was not prepared silently yields a default entry. Map
// entries stay put when others are added, so the references handed to a run remain valid.
std::map<int, LoadedImage>& Images() {
  static std::map<int, LoadedImage> images;
  return images;
}

std::string FileName(const std::string& folder, int index) {
  return folder + "/qor-" + std::to_string(index) + ".bin";
}

// The stall rule as the person who wrote it down would check it: at each
// look, a stall when more than the time-out has passed since the look that
// first saw the current send position.
class StallOracle {
 public:
  // Only the position is forgotten. The old time may stay, since the next Expect finds no position
  // and overwrites both.
  void Reset() { lastPos_.reset(); }
  // The first look after a reset can't report a stall, as it sets the change time to now. With a
  // time-out of 1000 ms and a position first seen at 250 ms, the look at 1250 ms gives exactly
  // 1000 and passes, and the look at 1500 ms gives 1250 and reports a stall.
  bool Expect(std::uint32_t sendPos, double nowMs, double timeoutMs) {
    if (!lastPos_ || *lastPos_ != sendPos) {
      lastPos_ = sendPos;
      lastChangeMs_ = nowMs;
    }
    return timeoutMs > 0 && nowMs - lastChangeMs_ > timeoutMs;
  }
  double LastChangeMs() const { return lastChangeMs_; }

 private:
  std::optional<std::uint32_t> lastPos_;
  double lastChangeMs_ = 0;
};

// Checks each download's end against the device: never a done unless the
// device holds the whole image byte for byte.
void CheckDone(Verdict& verdict, const SimLine& line, const LoadedImage& loaded, std::size_t& dones) {
  // Counted before the comparison, so the second done of a run needs two verified transfers; the
  // one that satisfied the first done isn't enough.
  ++dones;
  const std::size_t verified = VerifiedImages(line, loaded);
  if (verified < dones) {
    verdict.Fail("done number " + std::to_string(dones) + " while the device holds only " + std::to_string(verified) +
                 " verified images");
  }
}

// The window's view: records what the checks need, blocks on nothing.
class SimView final : public DownloadView {
 public:
  SimView(Scheduler& scheduler, Verdict& verdict, const SimLine& line, const LoadedImage& loaded)
      : scheduler_(scheduler),
        verdict_(verdict),
        line_(line),
        loaded_(loaded),
        queueMutex_(scheduler.MakeMutex("ui queue")),
        queueChanged_(scheduler.MakeSignal("ui queue")) {}

  int SelectedPortIndex() override { return 0; }
  // The change to the stop caption is what counts as the start of a download; other captions are
  // ignored. Clearing finished lets the looks at the stall rule begin again for the new download.
  void SetButtonText(const std::string& text) override {
    if (text == kButtonStop) {
      ++begun;
      finished = false;
    }
  }
  void EnablePortList(bool) override {}
  void SetTitle(const std::string&) override {}
  // A new range starts a new bar, so the highest position and the reset mark are cleared;
  // otherwise the next download's first steps would look like a move backwards.
  void SetProgressRange(int, int upper) override {
    upper_ = upper;
    highest_ = 0;
    reset_ = false;
  }
  void ShowMessage(const Message& message) override { scheduler_.Note("message: " + message.text); }
  void DownloadEnded(DownloadOutcome how) override {
    scheduler_.Note(std::string("download ended: ") + OutcomeWord(how));
    ++ended;
    // okEnds grows only for an ok outcome, because the increment stands behind the &&. dones is
    // raised in SetProgressPos, so the finishing position has to arrive before the outcome.
    if (how == DownloadOutcome::kOk && ++okEnds > dones) verdict_.Fail("a download ended ok without its finishing step");
    if (ended > begun) verdict_.Fail("more outcomes than downloads");
  }
  int SetProgressPos(int pos) override {
    const std::uint32_t t = TransferLength(loaded_.header);
    // The finishing step is recognised by its position alone: four thirds of the transfer length,
    // rounded down, so 200 bytes give 266. The test for zero keeps a reset of the bar from passing
    // as a finish when the length is zero.
    if (pos != 0 && pos == static_cast<int>(4u * t / 3u)) {
      finished = true;
      CheckDone(verdict_, line_, loaded_, dones);
    } else if (pos >= upper_ && upper_ > 0) {
      verdict_.Fail("the bar shows 100% at " + std::to_string(pos) + " without a done");
    }
    // Going back to 0 after progress is allowed, but from then on only 0 is accepted until
    // SetProgressRange starts a new bar. Other steps must be at least as high as the highest so
    // far.
    if (pos == 0 && highest_ > 0) reset_ = true;
    else if (pos < highest_ || (reset_ && pos != 0)) verdict_.Fail("the bar moved back to " + std::to_string(pos));
    highest_ = std::max(highest_, pos);
    const int previous = position_;
    position_ = pos;
    // The window stores the position, then a reader's repaint may wait for
    // the user-interface thread.
    if (!OnUiThread() && scheduler_.Draw(4) == 0) RunOnUiThread([] {});
    return previous;
  }
  // The window's call-and-wait bridge: from another thread the work is
  // queued for the user-interface thread, which runs it while it waits for
  // the person (Idle); the caller waits until it ran, the wait is released or
  // the window detached.
  void RunOnUiThread(const std::function<void()>& work) override {
    // Work runs directly here, since a user-interface thread waiting for its own queue would never
    // get to empty it.
    if (OnUiThread()) {
      if (!detached_) work();
      return;
    }
    std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
    if (detached_) return;
    // Shared with the queued work because a released caller returns while its work is still in the
    // queue; that work may run later and still needs somewhere to write the flag.
    const auto ran = std::make_shared<bool>(false);
    queue_.push_back([work, ran] {
      work();
      *ran = true;
    });
    queueChanged_->NotifyAll();
    // Taken under the same lock as the push, so only a release that comes after this call began
    // can end its wait. Earlier releases don't let later calls through.
    const std::uint64_t releases = releases_;
    while (!*ran && releases_ == releases && !detached_) queueChanged_->Wait(*queueMutex_);
  }
  // Unlike RunOnUiThread this doesn't wait for the work, even on the user-interface thread, and
  // after Detach the work is dropped.
  void PostToUiThread(const std::function<void()>& work) override {
    std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
    if (!detached_) queue_.push_back(work);
    queueChanged_->NotifyAll();
  }
  void ReleaseWaitingCalls() override {
    std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
    // A counter needs no clearing: each waiting caller compares it with the value it saw on entry.
    // The queue is left alone, so released work still runs in a later Idle unless the view is
    // detached first.
    ++releases_;
    queueChanged_->NotifyAll();
  }
  // Before the window goes away: every waiting and later call returns at once; queued work never runs.
  void Detach() {
    std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
    detached_ = true;
    queue_.clear();
    queueChanged_->NotifyAll();
  }
  // The user-interface thread's event loop until untilMs: queued work runs as it comes.
  void Idle(double untilMs) {
    // The queue is looked at before the clock decides, so work already waiting at untilMs still
    // runs. The loop returns only once the queue is empty and the time has come.
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
        while (queue_.empty() && scheduler_.NowMs() < untilMs) queueChanged_->Wait(*queueMutex_, untilMs);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the queue unlocked, because the work may itself post to the queue or release
      // waiting calls, which take the same mutex.
      work();
      // Taking the lock before notifying closes the gap between a caller's test of its flag and
      // the start of its wait; a notification in that gap would be lost.
      std::lock_guard<Runtime::Mutex> lock(*queueMutex_);
      queueChanged_->NotifyAll();
    }
  }

  int begun = 0;
  int ended = 0;
  std::size_t dones = 0;
  std::size_t okEnds = 0;
  bool finished = false;  // the running download's finishing step ran

 private:
  Scheduler& scheduler_;
  Verdict& verdict_;
  const SimLine& line_;
  const LoadedImage& loaded_;
  int upper_ = 0;
  int highest_ = 0;
  bool reset_ = false;
  int position_ = 0;
  bool OnUiThread() const { return scheduler_.CurrentName() == "ui"; }
  const std::unique_ptr<Runtime::Mutex> queueMutex_;
  const std::unique_ptr<Runtime::Signal> queueChanged_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t releases_ = 0;
  bool detached_ = false;
};

// The person at the window: START, the clicks, the production line's looks
// at the stall rule every quarter second, and closing.
void RunWindow(const Scenario& scenario, Scheduler& scheduler, SimLine& line, const LoadedImage& loaded,
               Verdict& verdict) {
  // Declared outside the inner block so that it outlives the control built on it, and so that its
  // counts can be read after the control is gone.
  SimView view(scheduler, verdict, line, loaded);
  FirmwareFile file;
  ImageHeader header = loaded.header;
  DownloadSettings settings;
  settings.firmwareFile = loaded.path;
  settings.portNames = {"SIM"};
  settings.makePort = [&line] { return line.MakePort(); };
  settings.runtime = &scheduler;
  settings.stallTimeoutMs = scenario.timeoutMs;
  {
    DownloadControl control(view, *loaded.image, header, file, settings);
    control.SetImageLoaded(true);
    StallOracle oracle;
    // Kept across the waits, so looks stay on multiples of 250 ms whatever the clicks do. If a
    // first wait ends at 600 ms it looks at 250 and 500; a second one ending at 800 ms looks at
    // 750.
    double nextLook = kCheckEveryMs;
    const auto waitFor = [&](double ms) {
      const double until = scheduler.NowMs() + ms;
      while (nextLook <= until) {
        view.Idle(nextLook);
        // Both rules are asked only while a download can still make progress. Once the finishing
        // step ran or the line hung up, an unchanged send position is no stall.
        if (scenario.timeoutMs > 0 && control.IsDownloading() && !view.finished && !line.HungUp()) {
          // Both rules get the planned time of the look, not the current time, so that they judge
          // the same instant even if the thread arrives late.
          const bool stalled = control.CheckStall(nextLook).has_value();
          const bool expected = oracle.Expect(line.HostSendPos(), nextLook, scenario.timeoutMs);
          // A byte read at the look's very moment may count before or after it.
          if (stalled != expected && line.LastReadMs() != nextLook) {
            verdict.Fail(std::string("the stall rule said ") + (stalled ? "stalled" : "running") + " at " +
                         std::to_string(nextLook) + " ms, last progress at " +
                         std::to_string(oracle.LastChangeMs()) + " ms, time-out " +
                         std::to_string(scenario.timeoutMs) + " ms");
          }
          // The control's own answer decides the stop, even where the oracle disagrees, so the run
          // goes on as the production line would.
          if (stalled) {
            scheduler.Note("no progress: the production line stops the download");
            control.Stop(DownloadOutcome::kNoProgress);
          }
        } else {
          // Without this, a later download at the same send position would inherit the old change
          // time and the oracle would expect a stall too early.
          oracle.Reset();
        }
        nextLook += kCheckEveryMs;
      }
      view.Idle(until);
    };
    const auto click = [&](const char* what, const std::function<void()>& act) {
      // Read before the action, which changes the state. Only a click that stops a download is
      // held to the 250 ms bound; the check against kBusyWaitSleeps applies to a START as well.
      const bool stopping = control.IsDownloading();
      scheduler.Note(std::string("the person: ") + what + (stopping ? " (stops)" : ""));
      const double before = scheduler.NowMs();
      act();
      oracle.Reset();
      const double took = scheduler.NowMs() - before;
      if (stopping && took > kStopBoundMs) verdict.Fail(std::string(what) + " took " + std::to_string(took) + " ms");
      // A step here waits only for this thread, which a stop lets go first:
      // a click that sits out the stop's 200 x 1 ms bound froze the window.
      if (took >= kBusyWaitSleeps) {
        verdict.Fail(std::string(what) + " sat out the stop's bound (" + std::to_string(took) + " ms): the window froze");
      }
    };
    click("START", [&] { control.OnStartStop(); });
    for (const Click& c : scenario.clicks) {
      waitFor(c.afterMs);
      // The caption is chosen after the wait, so a click planned as a STOP becomes a START when
      // the download has already ended by itself.
      click(control.IsDownloading() ? "STOP" : "START", [&] { control.OnStartStop(); });
    }
    waitFor(scenario.closeAfterMs);
    // As the window closes: the close stops the download, then, as the
    // window goes away, the view is detached and the control shut down.
    click("close", [&] {
      // Idle isn't called again in this function, so nothing would run queued work from here on.
      // Detach lets callers still waiting in RunOnUiThread go before Shutdown begins.
      control.OnClose();
      view.Detach();
      control.Shutdown();
    });
    if (control.IsDownloading()) verdict.Fail("still downloading after the window closed");
  }
  // Compared after the control is destroyed, so an outcome reported as late as that still counts.
  // DownloadEnded catches too many outcomes as they come; this also catches a missing one.
  if (view.ended != view.begun) {
    verdict.Fail(std::to_string(view.begun) + " downloads began and " + std::to_string(view.ended) + " ended");
  }
  if (line.OpenPorts() != 0) verdict.Fail("a port is still open after the window closed");
}

// The page: one START, maybe a STOP, the session on this thread.
void RunPage(const Scenario& scenario, Scheduler& scheduler, SimLine& line, const LoadedImage& loaded,
             Verdict& verdict) {
  // The page's STOP (or closing the tab): the first click, or the close.
  const auto stopFlag = std::make_shared<bool>(false);
  // A reference to the shared flag, so each test below sees the value set by the scheduled action.
  // The shared pointer keeps the flag alive if that action comes after this function returned.
  const bool& stop = *stopFlag;
  const double stopAt = scenario.clicks.empty() ? scenario.closeAfterMs : scenario.clicks.front().afterMs;
  scheduler.At(stopAt, [stopFlag, &line] {
    *stopFlag = true;
    // Poked after the flag is set, so that a wait which ends because of it finds the stop already
    // there.
    line.Poke();
  });
  std::unique_ptr<SerialPort> port = line.MakePort();
  // Open returns true on failure. The run ends here without a failed verdict, because failing to
  // open is something a scenario may ask for.
  if (port->Open("SIM")) {
    scheduler.Note("the page could not open the port");
    return;
  }
  port->SetLineSettings(kDownloadLine);
  const std::uint32_t t = TransferLength(loaded.header);
  StreamSession session(*loaded.image, t);
  const auto applyLines = [&] { port->SetModemLines(session.Lines()); };
  const auto writeOutbox = [&] {
    // An empty outbox counts as written and never reaches the port. The outbox is cleared even
    // after a failed write, as both callers then end the download as lost.
    const bool written = session.Outbox().empty() || port->Write(session.Outbox().data(), session.Outbox().size());
    session.ClearOutbox();
    return written;
  };
  applyLines();
  // Purged before Begin, so that it can't throw away replies to the first bytes the session sends.
  port->Purge();
  std::optional<DownloadOutcome> outcome;
  StallOracle oracle;
  std::size_t dones = 0;
  int highest = 0;
  // Virtual time may have passed while the port was set up, so the stop can already be due. The
  // session then never begins, but End below still gives it its outcome.
  if (stop) outcome = DownloadOutcome::kStopped;
  else {
    session.Begin(scheduler.NowMs(), scenario.timeoutMs);
    applyLines();
    if (!writeOutbox()) outcome = DownloadOutcome::kLost;
  }
  // The next multiple of 250 ms strictly after now: 310 ms gives (1 + 1) * 250 = 500, and exactly
  // 250 ms gives 500 too.
  double nextLook = (static_cast<int>(scheduler.NowMs() / kCheckEveryMs) + 1) * kCheckEveryMs;
  std::uint8_t buffer[4096];
  while (!outcome) {
    line.WaitUntil(nextLook, stop);
    // The order sets which outcome wins when several things happen during one wait: a stop comes
    // before a hang-up, and a hang-up before bytes not yet read.
    if (stop) {
      outcome = DownloadOutcome::kStopped;
      break;
    }
    if (line.HungUp()) {
      outcome = DownloadOutcome::kLost;
      break;
    }
    if (const std::size_t n = port->Read(buffer, sizeof buffer)) {
      session.OnRead(buffer, n);
      if (session.Position() < highest) verdict.Fail("the bar moved back to " + std::to_string(session.Position()));
      highest = std::max(highest, session.Position());
      if (!writeOutbox()) outcome = DownloadOutcome::kLost;
      if (session.Finished()) {
        CheckDone(verdict, line, loaded, dones);
        outcome = DownloadOutcome::kOk;
      }
      if (session.Lines().rts || session.Lines().dtr != session.Running()) verdict.Fail("the lines break the rule");
    }
    // The wait can end early when bytes arrive, so the look happens only once its time has come.
    // It follows the read, so bytes taken in this pass count as progress first.
    if (!outcome && scheduler.NowMs() >= nextLook) {
      if (scenario.timeoutMs > 0) {
        const bool stalled = session.Stalled(nextLook);
        const bool expected = oracle.Expect(line.HostSendPos(), nextLook, scenario.timeoutMs);
        if (stalled != expected && line.LastReadMs() != nextLook) {
          verdict.Fail(std::string("the page's stall rule said ") + (stalled ? "stalled" : "running") + " at " +
                       std::to_string(nextLook) + " ms, last progress at " + std::to_string(oracle.LastChangeMs()) +
                       " ms, time-out " + std::to_string(scenario.timeoutMs) + " ms");
        }
        if (stalled) outcome = DownloadOutcome::kNoProgress;
      }
      nextLook += kCheckEveryMs;
    }
  }
  // The session may already hold an outcome of its own. If End didn't decide, that earlier outcome
  // has to equal the one this loop found.
  const bool decided = session.End(*outcome);
  scheduler.Note(std::string("the page's download ended: ") + OutcomeWord(*session.Outcome()));
  if (!decided && session.Outcome() != outcome) verdict.Fail("two outcomes for one download");
  applyLines();
  port->Close();
  // Measured from the planned moment of the stop, not from when the loop noticed it, so a slow
  // reaction counts against the bound.
  if (stop && stopAt >= 0 && scheduler.NowMs() - stopAt > kStopBoundMs) verdict.Fail("STOP took too long");
  if (line.OpenPorts() != 0) verdict.Fail("the page left its port open");
}

std::string OptionsText(const SimulatorOptions& o) {
  char text[256];
  // Text beyond 255 characters would be cut off rather than overrun the buffer.
  std::snprintf(text, sizeof text,
                "resend-every %u, corrupt-every %u, noise %d, double-ack %d, silent-after %ld, hangup-after %ld, "
                "nak-after %ld, noise-after %ld, faults-once %d",
                o.resendEvery, o.corruptEvery, o.noise, o.doubleAck, o.silentAfter, o.hangupAfter, o.nakAfter,
                o.noiseAfter, o.faultsOnce);
  return text;
}

}  // namespace

const LoadedImage& Image(int index) { return Images()[index]; }

std::size_t VerifiedImages(const SimLine& line, const LoadedImage& loaded) {
  const std::uint32_t t = TransferLength(loaded.header);
  // Only the first t bytes are sent, so the rest of the image buffer is left out. Comparing whole
  // vectors also rejects a report of another length.
  const std::vector<std::uint8_t> expected(loaded.image->begin(), loaded.image->begin() + t);
  std::size_t verified = 0;
  for (const TransferReport& report : line.Finished()) {
    // The device's own verdict isn't enough: the bytes it holds must match as well.
    if (report.verified && report.image == expected) ++verified;
  }
  return verified;
}

// Writes each sample to disk and builds its image from the same bytes, so the file named in the
// window's settings and the image in memory agree. It stops at the first failure and leaves the
// entries before it filled.
bool PrepareFirmware(const std::string& folder) {
  for (int index = 0; index < kImageCount; ++index) {
    LoadedImage& loaded = Images()[index];
    loaded.path = FileName(folder, index);
    const std::vector<std::uint8_t> file = samples::SizedPlainFirmware(kFileLengths[index]);
    if (!samples::WriteFile(loaded.path, file)) return false;
    if (BuildTransmitImage(file.data(), file.size(), *loaded.image, loaded.header, nullptr, nullptr) != 1) return false;
  }
  return true;
}

namespace {

std::string FaultsText(const Scenario& s) {
  if (s.faults.empty()) return {};
  std::string text = "\n  fault points:";
  // An arm with nth 3 reads "at pass 3", or "at pass 3 and on" when it keeps firing.
  for (const FaultArm& arm : s.faults) {
    text += std::string(" ") + kFaultPoints[arm.point].name + " at pass " + std::to_string(arm.nth) +
            (arm.always ? " and on" : "");
  }
  return text;
}

}  // namespace

// Reads the transfer length from the table of images, so the firmware must be prepared for the
// length to mean anything.
std::string Describe(const Scenario& s) {
  const char* frontEnd = s.frontEnd == FrontEnd::kWindow ? "window" : s.frontEnd == FrontEnd::kPage ? "page" : "line";
  std::string text = std::string(frontEnd) + ", image " +
                     std::to_string(TransferLength(Images()[s.imageIndex].header)) + " bytes, time-out " +
                     std::to_string(s.timeoutMs) + " ms\n  device: " + OptionsText(s.device) +
                     "\n  line: open failures " + std::to_string(s.line.openFailures) + ", settings fail " +
                     std::to_string(s.line.settingsFail) + ", writes fail from byte " +
                     std::to_string(s.line.writeFailsFrom) + ", hang-up at byte " + std::to_string(s.line.hangupAt) +
                     ", delays up to " + std::to_string(s.line.maxDelayMs) + " ms, up to " +
                     std::to_string(s.line.maxPieces) + " pieces a reply, frames every " +
                     std::to_string(s.line.latencyMs) + " ms, the last acknowledgement " +
                     std::to_string(s.line.finishDelayMs) + " ms late\n  clicks after:";
  // Production line scenarios return from here with their plan; the list of clicks and the closing
  // time are added only for the window and the page.
  if (s.frontEnd == FrontEnd::kLine) {
    const LinePlan& p = s.plan;
    return text + (p.station ? "\n  station: " : "\n  run: ") + std::to_string(p.ports) + " ports, " +
           std::to_string(p.boardsPerPort) + " boards a port, retries " + std::to_string(p.retries) + ", hook " +
           (p.hook ? std::to_string(p.hookMs) + " ms, fails every " + std::to_string(p.hookFailEvery) + ", bound " +
                         std::to_string(p.hookBoundMs) + " ms"
                   : std::string("none")) +
           ", record write " + std::to_string(p.recordFailAt) + " fails, records take " + std::to_string(p.recordMs) +
           " ms, " + (p.outputCloses ? "output closes" : "Ctrl-C") + " at " + std::to_string(p.stopAtMs) +
           " ms, SIM0 unplugged at " + std::to_string(p.unplugAtMs) + " ms, a stop " +
           std::to_string(p.stopAfterStallMs) + " ms after a stall, swapped in the pause before a retry " +
           std::to_string(p.swapInPauseMs) + " ms" + FaultsText(s);
  }
  for (const Click& c : s.clicks) text += " " + std::to_string(c.afterMs) + " ms";
  return text + "; closed " + std::to_string(s.closeAfterMs) + " ms after the last" + FaultsText(s);
}

namespace {
// Looked up when a deadlock happens, not when a run starts, so the handler set last is the one
// called.
std::function<void(const std::string&)> g_onDeadlock;
}  // namespace

RunResult RunScenario(const Scenario& scenario, std::uint64_t seed, const std::string&) {
  RunResult result;
  // The deadlock callback needs the scheduler's trace but is itself an argument to the scheduler's
  // constructor. It therefore captures this pointer by reference, and the pointer is filled in
  // right after construction.
  Scheduler* running = nullptr;
  Scheduler scheduler(seed, [&running](const std::string& waiting) {
    std::fprintf(stderr, "%s", running->Trace().c_str());
    std::fprintf(stderr, "%s", waiting.c_str());
    if (g_onDeadlock) g_onDeadlock(waiting);
    std::fflush(stderr);
    // Ends the process without destructors or exit handlers, which could wait for the stuck
    // threads. The flush comes first because _Exit need not write out buffered output.
    std::_Exit(1);
  });
  running = &scheduler;
  const LoadedImage& loaded = Images()[scenario.imageIndex];
  Verdict verdict(scheduler);
  // Counted from here: what this run reaches; the scenario's points armed.
  ResetFaultCounts();
  const FaultWatch watch;
  // Held until the function returns, so the faults stay armed through the whole run and while the
  // fault report is read.
  std::vector<std::unique_ptr<ArmedFault>> armed;
  for (const FaultArm& arm : scenario.faults) {
    armed.push_back(std::make_unique<ArmedFault>(kFaultPoints[arm.point].point, arm.nth, arm.always ? -1 : 1));
  }
  scheduler.Run([&] {
    // Built inside the run, so it is also destroyed before Run returns. It exists for production
    // line scenarios too, though RunLine isn't given it and works with lines of its own.
    SimLine line(scheduler, scenario.device, scenario.line);
    if (scenario.frontEnd == FrontEnd::kWindow) RunWindow(scenario, scheduler, line, loaded, verdict);
    else if (scenario.frontEnd == FrontEnd::kPage) RunPage(scenario, scheduler, line, loaded, verdict);
    else RunLine(scenario, scheduler, loaded, verdict);
    if (!line.Violation().empty()) verdict.Fail(line.Violation());
    // Checked after the front end returned, when its worker threads should have ended; the text
    // adds what the remaining ones wait for.
    if (const int live = scheduler.OtherLiveThreads()) {
      verdict.Fail(std::to_string(live) + " threads still run after the download's end:\n" + scheduler.Waiting());
    }
    result.virtualMs = scheduler.NowMs();
  });
  result.faults = CurrentFaultReport();
  result.trace = scheduler.Trace();
  result.failure = verdict.Failure();
  // An empty failure text is the only mark of success, so a failed check must leave some text in
  // the verdict.
  result.ok = result.failure.empty();
  return result;
}

void SetDeadlockHandler(std::function<void(const std::string&)> handler) { g_onDeadlock = std::move(handler); }

}  // namespace velmora::sim
