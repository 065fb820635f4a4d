// Download control driven as the window drives it, against the device
// simulator over pseudo-terminals: states of the button, port list, title and
// progress bar, the firmware file, completion, STOP, and many STOP/START in a row.

#include "download/download_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "platform/posix/serial_port.h"
#include "image/firmware_loader.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/support/simulated_device.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::RecordingView;
using testing::SimulatedDevice;

class DownloadControlTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = std::make_unique<TransmitImage>(); }
  void TearDown() override { control_.reset(); }

  void WriteFirmware(const std::vector<std::uint8_t>& bytes = samples::SamplePlainFirmware()) {
    ASSERT_TRUE(samples::WriteFile(firmwarePath_, bytes));
  }
  // What the window does as it opens: load once, then hand over to the control.
  void LoadAsTheWindowOpens() {
    FirmwareFile file;
    ASSERT_TRUE(file.Open(firmwarePath_));
    ASSERT_EQ(LoadFirmware(file, *image_, header_, nullptr, nullptr), 1);
  }
  void MakeControl(std::vector<std::string> ports, bool imageLoaded = true) {
    DownloadSettings settings;
    settings.firmwareFile = firmwarePath_;
    settings.portNames = std::move(ports);
    settings.sleepOneMillisecond = [this] {
      ++sleeps_;
      std::this_thread::yield();
    };
    control_ = std::make_unique<DownloadControl>(view_, *image_, header_, file_, settings);
    control_->SetImageLoaded(imageLoaded);
  }
  bool WaitForEnds(std::size_t count) {
    return view_.WaitFor([count](RecordingView& v) { return v.ends.size() >= count; });
  }
  bool FileIsHeld() {
    FirmwareFile other;
    return !other.Open(firmwarePath_);
  }
  std::vector<std::uint8_t> ExpectedImage() const {
    return {image_->begin(), image_->begin() + TransferLength(header_)};
  }

  testing::TempDir temp_;
  const std::string firmwarePath_ = temp_ / "qor.bin";
  std::unique_ptr<TransmitImage> image_;
  ImageHeader header_;
  FirmwareFile file_;
  RecordingView view_;
  std::atomic<int> sleeps_{0};
  std::unique_ptr<DownloadControl> control_;
};

TEST_F(DownloadControlTest, CompletesADownloadAndReturnsToStart) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  SimulatedDevice device;
  MakeControl({device.Path()});

  control_->OnStartStop();
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.button; }), "STOP");
  EXPECT_FALSE(view_.Read([](RecordingView& v) { return v.portListEnabled; }));
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.title; }), "Download-[qor.bin]");
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.range; }), std::make_pair(0, 12970));
  EXPECT_TRUE(FileIsHeld());

  ASSERT_TRUE(WaitForEnds(1));
  device.Finish(false);
  const std::uint32_t t = TransferLength(header_);
  view_.Read([&](RecordingView& v) {
    EXPECT_EQ(v.ends, std::vector<DownloadOutcome>{DownloadOutcome::kOk});
    EXPECT_EQ(v.button, "START");
    EXPECT_TRUE(v.portListEnabled);
    ASSERT_GE(v.positions.size(), 3u);
    EXPECT_EQ(std::vector<int>(v.positions.end() - 3, v.positions.end()),
              (std::vector<int>{static_cast<int>(t), static_cast<int>(4 * t / 3), 0}));
    EXPECT_TRUE(v.messages.empty());
  });
  EXPECT_EQ(sleeps_, kBusyWaitSleeps) << "the finishing step's stop waits for its own step";
  EXPECT_FALSE(control_->IsDownloading());
  EXPECT_FALSE(FileIsHeld());
  const auto reports = device.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].verified) << reports[0].verdict;
  EXPECT_EQ(reports[0].image, ExpectedImage());
}

TEST_F(DownloadControlTest, StartAfterACompletedDownloadSendsTheWholeImageAgain) {
  WriteFirmware(samples::SampleSealedFirmware());
  LoadAsTheWindowOpens();
  sim::SimulatorOptions serve;
  serve.serve = true;
  serve.resendEvery = 7;
  SimulatedDevice device(serve);
  MakeControl({device.Path()});
  for (std::size_t round = 1; round <= 2; ++round) {
    control_->OnStartStop();
    ASSERT_TRUE(WaitForEnds(round)) << "round " << round;
  }
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.range; }),
            std::make_pair(0, static_cast<int>(4 * TransferLength(header_) / 3)))
      << "a large image widens the range so that the bar ends at 100%";
  device.Finish();
  const auto reports = device.Reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) EXPECT_EQ(report.image, ExpectedImage()) << report.verdict;
}

TEST_F(DownloadControlTest, StopMidwayThenStartAgainBeginsWithTheHelloAndDeliversEverything) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  sim::SimulatorOptions paced;
  paced.serve = true;
  paced.baud = 115200;  // about 22 ms a packet, so STOP lands mid-way
  SimulatedDevice device(paced);
  MakeControl({device.Path()});
  control_->OnStartStop();
  ASSERT_TRUE(view_.WaitFor([](RecordingView& v) { return v.position >= 2 * 256; }));
  control_->OnStartStop();  // STOP
  control_->OnStartStop();  // START: hello first, then the whole image again
  ASSERT_TRUE(view_.WaitFor([](RecordingView& v) {
    return !v.ends.empty() && v.ends.back() == DownloadOutcome::kOk;
  }));
  device.Finish();
  const auto reports = device.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].verified) << reports[0].verdict;
  EXPECT_EQ(reports[0].image, ExpectedImage());
}

TEST_F(DownloadControlTest, StartWithoutTheFirmwareFileSaysSoAndOpensNoPort) {
  SimulatedDevice device;
  MakeControl({device.Path()}, false);
  control_->OnStartStop();
  view_.Read([](RecordingView& v) {
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].text, "Open the file failed!");
    EXPECT_EQ(v.messages[0].caption, "Firmware...");
    EXPECT_EQ(v.button, "START");
    EXPECT_EQ(v.title, "Download-[qor.bin]");
  });
  EXPECT_FALSE(control_->IsDownloading());
  EXPECT_FALSE(control_->LastPortError());

  // The file put in place later is loaded by START, and the download runs.
  WriteFirmware();
  control_->OnStartStop();
  ASSERT_TRUE(WaitForEnds(1));
  device.Finish(false);
  LoadAsTheWindowOpens();
  ASSERT_EQ(device.Reports().size(), 1u);
  EXPECT_EQ(device.Reports()[0].image, ExpectedImage());
}

TEST_F(DownloadControlTest, StartWithARejectedFileSaysInvalidAndOpensNoPort) {
  WriteFirmware(std::vector<std::uint8_t>(300, 0x11));
  MakeControl({"/dev/ttyVELMORA9"}, false);
  control_->OnStartStop();
  view_.Read([](RecordingView& v) {
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].text, "Invalid qor.bin!");
    EXPECT_EQ(v.messages[0].caption, "Firmware...");
  });
  EXPECT_FALSE(control_->LastPortError()) << "the port was not touched";
  EXPECT_FALSE(FileIsHeld());
  EXPECT_EQ(header_.dwPayloadLength, 0u) << "no packet is built from an unloaded header";
}

TEST_F(DownloadControlTest, StartWithoutADeviceStaysIdleSilentlyAndHoldsTheFileUntilTheNextStop) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  MakeControl({"/dev/ttyVELMORA9"});
  for (int click = 0; click < 2; ++click) {  // the second START closes the file the first one held
    control_->OnStartStop();
    EXPECT_FALSE(control_->IsDownloading());
    EXPECT_EQ(control_->LastPortError().kind, PortErrorKind::kNotFound);
    EXPECT_TRUE(FileIsHeld());
  }
  view_.Read([](RecordingView& v) {
    EXPECT_TRUE(v.messages.empty());
    EXPECT_EQ(v.button, "START");
    EXPECT_EQ(v.range, std::make_pair(0, 12970));
    EXPECT_EQ(v.position, 0);
  });
  control_->OnClose();
  EXPECT_FALSE(FileIsHeld());
}

TEST_F(DownloadControlTest, StopDuringATransferReturnsToStartAndReleasesEverything) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  sim::SimulatorOptions slow;
  slow.silentAfter = 5;  // the transfer stands still mid-way, as a device that is thinking
  SimulatedDevice device(slow);
  MakeControl({device.Path()});
  control_->OnStartStop();
  ASSERT_TRUE(view_.WaitFor([](RecordingView& v) { return v.position >= 4 * 256; }));
  control_->OnStartStop();  // STOP
  view_.Read([](RecordingView& v) {
    EXPECT_EQ(v.button, "START");
    EXPECT_TRUE(v.portListEnabled);
    EXPECT_EQ(v.position, 0);
    EXPECT_EQ(v.ends, std::vector<DownloadOutcome>{DownloadOutcome::kStopped});
  });
  EXPECT_FALSE(FileIsHeld());
  device.Finish(false);  // the device saw the host let go of the line
  PosixSerialPort again;
  EXPECT_FALSE(again.Open(device.Path())) << "the port was released";
}

TEST_F(DownloadControlTest, ADeviceThatHangsUpEndsTheDownload) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  sim::SimulatorOptions hangup;
  hangup.hangupAfter = 3;
  SimulatedDevice device(hangup);
  MakeControl({device.Path()});
  control_->OnStartStop();
  ASSERT_TRUE(WaitForEnds(1));
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.ends[0]; }), DownloadOutcome::kLost);
  EXPECT_EQ(control_->LastPortError().kind, PortErrorKind::kGone);
  // Not a success: a box says the download did not complete, once the stop has run.
  ASSERT_TRUE(view_.WaitFor([](RecordingView& v) { return !v.messages.empty(); }));
  view_.Read([&](RecordingView& v) {
    EXPECT_EQ(v.button, "START");
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].id, MessageId::kDownloadIncomplete);
    EXPECT_EQ(v.messages[0].caption, "Firmware...");
    EXPECT_EQ(v.messages[0].icon, MessageIcon::kError);
    EXPECT_NE(v.messages[0].text.find("did not complete"), std::string::npos);
    EXPECT_NE(v.messages[0].text.find(device.Path()), std::string::npos) << v.messages[0].text;
    EXPECT_EQ(v.buttonWhenShown[0], "START");
  });
}

// STOP at random moments and START again, many times: under ThreadSanitizer
// and AddressSanitizer no race, leak or crash; each START reaches a new device
// and an old reader never acts on a later download.
TEST_F(DownloadControlTest, StopAndStartAtRandomMomentsManyTimes) {
  WriteFirmware(samples::SampleSealedFirmware());
  LoadAsTheWindowOpens();
  MakeControl({});
  std::mt19937 random(20261215);
  for (int round = 0; round < 40; ++round) {
    SimulatedDevice device;
    control_->SetPortNames({device.Path()});
    control_->OnStartStop();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    control_->OnStartStop();  // STOP, unless the download already completed
    if (control_->IsDownloading()) control_->OnStartStop();
    EXPECT_FALSE(control_->IsDownloading());
    EXPECT_FALSE(FileIsHeld());
  }
  SimulatedDevice device;
  control_->SetPortNames({device.Path()});
  const std::size_t endsBefore = view_.Read([](RecordingView& v) { return v.ends.size(); });
  control_->OnStartStop();
  ASSERT_TRUE(view_.WaitFor([&](RecordingView& v) {
    return v.ends.size() > endsBefore && v.ends.back() == DownloadOutcome::kOk;
  }));
  device.Finish(false);
  ASSERT_EQ(device.Reports().size(), 1u);
  EXPECT_EQ(device.Reports()[0].image, ExpectedImage());
}

// The device goes silent after two packets, so the transfer is still under
// way whenever the test looks, however late it is scheduled: an unpaced
// device used to finish the whole image first on a loaded machine, the bar
// was back at 0 by the time the test looked for it above 0, and the wait ran
// its full 20 s.
TEST_F(DownloadControlTest, ClosingDuringATransferStopsItBeforeTheViewGoesAway) {
  WriteFirmware(samples::SampleSealedFirmware());
  LoadAsTheWindowOpens();
  sim::SimulatorOptions stalls;
  stalls.silentAfter = 2;
  SimulatedDevice device(stalls);
  MakeControl({device.Path()});
  control_->OnStartStop();
  ASSERT_TRUE(view_.WaitFor([](RecordingView& v) { return v.position > 0; }));
  control_->OnClose();
  control_->Shutdown();
  EXPECT_FALSE(control_->IsDownloading());
  EXPECT_FALSE(FileIsHeld());
  control_.reset();
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A port whose line settings can fail on purpose and whose device never answers.
class SettingsPort final : public SerialPort {
 public:
  SettingsPort(bool getFails, bool setFails) : getFails_(getFails), setFails_(setFails) {}
  PortError Open(const std::string&) override { return {}; }
  bool GetLineSettings() override { return !getFails_; }
  PortError SetLineSettings(const LineSettings&) override {
    return setFails_ ? PortError{PortErrorKind::kSettings, EINVAL, "fake", "cannot configure"} : PortError{};
  }
  void Purge() override {}
  void SetModemLines(ModemLines) override {}
  WaitResult WaitForInput() override {
    std::unique_lock<std::mutex> lock(mutex_);
    cancelledChanged_.wait(lock, [this] { return cancelled_; });
    return WaitResult::kCancelled;
  }
  void CancelWait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cancelledChanged_.notify_all();
  }
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  bool Write(const std::uint8_t*, std::size_t) override { return true; }
  void Close() override { CancelWait(); }

 private:
  const bool getFails_, setFails_;
  std::mutex mutex_;
  std::condition_variable cancelledChanged_;
  bool cancelled_ = false;
};

TEST_F(DownloadControlTest, LineSettingFailuresShowTheirMessages) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  const struct {
    bool getFails, setFails;
    std::vector<std::string> messages;
    bool downloading;
  } cases[] = {
      {true, false, {"GetCommState Error!"}, true},
      {false, true, {"SetCommState Error!"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages[0]);
    DownloadSettings settings;
    settings.firmwareFile = firmwarePath_;
    settings.portNames = {"fake"};
    settings.makePort = [&c] { return std::make_unique<SettingsPort>(c.getFails, c.setFails); };
    RecordingView view;
    DownloadControl control(view, *image_, header_, file_, settings);
    control.SetImageLoaded(true);
    control.OnStartStop();
    EXPECT_EQ(control.IsDownloading(), c.downloading) << "a refused setting leaves the window idle";
    view.Read([&](RecordingView& v) {
      ASSERT_EQ(v.messages.size(), 1u);
      EXPECT_EQ(v.messages[0].text, c.messages[0]);
      // "GetCommState Error!" is the window's box; "SetCommState Error!" the application's.
      EXPECT_EQ(v.messages[0].caption, c.getFails ? "Firmware..." : "");
      EXPECT_EQ(v.messages[0].icon, c.getFails ? MessageIcon::kError : MessageIcon::kExclamation);
    });
    control.Shutdown();
  }
}

// The stall rule at its boundary, on times handed in: a device that never
// answers has stalled once more than the time-out has passed since the
// first look, not at the time-out itself; the download then ends with
// no-progress and the view is told so.
TEST_F(DownloadControlTest, AStallEndsTheDownloadOnlyPastTheTimeOut) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  DownloadSettings settings;
  settings.firmwareFile = firmwarePath_;
  settings.portNames = {"fake"};
  settings.makePort = [] { return std::make_unique<SettingsPort>(false, false); };
  settings.stallTimeoutMs = 1000;
  DownloadControl control(view_, *image_, header_, file_, settings);
  control.SetImageLoaded(true);
  control.OnStartStop();
  ASSERT_TRUE(control.IsDownloading());
  EXPECT_FALSE(control.CheckStall(5000)) << "the first look starts the time-out";
  EXPECT_FALSE(control.CheckStall(6000)) << "exactly the time-out is not yet a stall";
  const std::optional<StallReport> stall = control.CheckStall(6000.5);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->now.bytesReceived, 0u);
  control.Stop(DownloadOutcome::kNoProgress);
  EXPECT_EQ(view_.Read([](RecordingView& v) { return v.ends; }),
            std::vector<DownloadOutcome>{DownloadOutcome::kNoProgress});
  EXPECT_FALSE(control.CheckStall(1e9)) << "an ended download stalls no more";
  control.Shutdown();
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The real port, with every modem-line change recorded in order beside the
// other operations, for boards that wire DTR and RTS to reset and boot pins.
class ModemLineRecorder final : public SerialPort {
 public:
  explicit ModemLineRecorder(std::vector<std::string>& log, std::mutex& mutex) : log_(log), mutex_(mutex) {}
  PortError Open(const std::string& name) override {
    Note("open");
    return port_.Open(name);
  }
  bool GetLineSettings() override { return port_.GetLineSettings(); }
  PortError SetLineSettings(const LineSettings& line) override {
    Note("settings");
    return port_.SetLineSettings(line);
  }
  void Purge() override { port_.Purge(); }
  void SetModemLines(ModemLines lines) override {
    Note(std::string("DTR=") + (lines.dtr ? "1" : "0") + " RTS=" + (lines.rts ? "1" : "0"));
    port_.SetModemLines(lines);
  }
  WaitResult WaitForInput() override { return port_.WaitForInput(); }
  void CancelWait() override { port_.CancelWait(); }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override { return port_.Read(buffer, max); }
  bool Write(const std::uint8_t* bytes, std::size_t count) override { return port_.Write(bytes, count); }
  void Close() override {
    Note("close");
    port_.Close();
  }

 private:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_.empty() || log_.back() != "close" || what != "close") log_.push_back(what);
  }
  PosixSerialPort port_;
  std::vector<std::string>& log_;
  std::mutex& mutex_;
};

TEST_F(DownloadControlTest, ModemLinesGoLowAtOnceAndOnlyDtrRisesForTheTransfer) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  const std::vector<std::string> expected = {"open", "DTR=0 RTS=0", "settings", "DTR=1 RTS=0", "DTR=0 RTS=0",
                                             "close"};
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "STOP mid-way" : "completed");
    std::vector<std::string> log;
    std::mutex mutex;
    sim::SimulatorOptions options;
    if (stop) options.silentAfter = 2;
    SimulatedDevice device(options);
    DownloadSettings settings;
    settings.firmwareFile = firmwarePath_;
    settings.portNames = {device.Path()};
    settings.makePort = [&] { return std::make_unique<ModemLineRecorder>(log, mutex); };
    RecordingView view;
    DownloadControl control(view, *image_, header_, file_, settings);
    control.SetImageLoaded(true);
    control.OnStartStop();
    if (stop) {
      ASSERT_TRUE(view.WaitFor([](RecordingView& v) { return v.position >= 256; }));
      control.OnStartStop();
    }
    ASSERT_TRUE(view.WaitFor([](RecordingView& v) { return !v.ends.empty(); }));
    control.Shutdown();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(log, expected);
  }
}

// The window repaints synchronously: a step of the reader waits for the
// user-interface thread. A STOP on that thread must let it go on rather than
// sit out its whole 200 x 1 ms bound, or a storm of STOP/START piles up
// threads and freezes the window.
class RepaintWaitingView final : public DownloadView {
 public:
  void RunOnUiThread(const std::function<void()>& work) override { work(); }
  int SelectedPortIndex() override { return 0; }
  void SetButtonText(const std::string&) override {}
  void EnablePortList(bool) override {}
  void SetTitle(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void ShowMessage(const Message&) override {}
  int SetProgressPos(int) override {
    if (std::this_thread::get_id() == uiThread_) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const std::uint64_t release = releases_;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return releases_ != release; });
    return 0;
  }
  void ReleaseWaitingCalls() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }
  bool WaitForAWaitingStep(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= count; });
  }

 private:
  const std::thread::id uiThread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  std::uint64_t releases_ = 0;
};

TEST_F(DownloadControlTest, StopReleasesAStepWaitingForTheUserInterfaceThread) {
  WriteFirmware();
  LoadAsTheWindowOpens();
  sim::SimulatorOptions serve;
  serve.serve = true;
  SimulatedDevice device(serve);
  RepaintWaitingView view;
  DownloadSettings settings;
  settings.firmwareFile = firmwarePath_;
  settings.portNames = {device.Path()};
  settings.sleepOneMillisecond = [this] {
    ++sleeps_;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  DownloadControl control(view, *image_, header_, file_, settings);
  control.SetImageLoaded(true);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    sleeps_ = 0;
    control.OnStartStop();
    ASSERT_TRUE(view.WaitForAWaitingStep(round));  // the first packet's progress waits for this thread
    control.OnStartStop();                         // STOP
    EXPECT_LT(sleeps_, kBusyWaitSleeps) << "the stop waited out its whole bound";
  }
  control.Shutdown();
}

}  // namespace
}  // namespace velmora
