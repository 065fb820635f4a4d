// The window's controller against fake widgets, a fake bar, a bridge the
// test pumps and an in-memory port: the port list and its selection across
// rescans, stopping however the window ends, the shutdown order, the caption
// of a box without one and the box for a wait event that cannot be made.
// The toolkit tests keep the pixels, the events and the wiring.

#include "window/download_window_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"
#include "window/accessible_text.h"
#include "window/icon_position.h"

namespace velmora {
namespace {

struct FakeWidgets : DownloadWindowWidgets {
  void FillPortList(const std::vector<PortInfo>& ports, int selected) override {
    shown.clear();
    for (const PortInfo& port : ports) shown.push_back(port.path);
    this->selected = selected;
    ++fills;
  }
  int SelectedPortIndex() override { return selected; }
  void SetButtonText(const std::string& text) override { button = text; }
  void SetTitle(const std::string& text) override { title = text; }
  void EnablePortList(bool enable) override { listEnabled = enable; }
  void ShowBox(const Message& message) override { boxes.push_back(message); }
  void ShowWaitCursor(bool wait) override { waitCursors += wait ? 1 : -1; }
  void Announce(const std::string& text) override { announced.push_back(text); }

  std::vector<std::string> shown;
  int selected = -1;
  int fills = 0;
  std::string button = "START";
  std::string title;
  bool listEnabled = true;
  std::vector<Message> boxes;
  int waitCursors = 0;
  std::vector<std::string> announced;
};

struct FakeBar : PercentBarState {
  FakeBar() : PercentBarState(BarColour{255, 255, 255}) { Bind(100); }
  void RedrawNow() override {}
};

// The reader's calls wait in a queue until the test runs them, as a
// toolkit's event loop would.
class PumpedBridge : public ToolkitCallBridge {
 public:
  PumpedBridge() {
    bridge_ = UiCallBridge::Create([this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(std::move(work));
      queuedChanged_.notify_all();
      return true;
    });
  }
  void Detach() override {
    ++detaches;
    if (onDetach) onDetach();
    bridge_->Detach();
  }
  void Pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(queued_);
    }
    for (auto& item : work) item();
  }
  // Runs the work queued until done() holds, waiting for the reader's calls
  // (at most 60 s in all: a fail-safe for a loaded machine).
  template <typename Done>
  void PumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!queuedChanged_.wait_until(lock, deadline, [&] { return !queued_.empty(); })) return;
      }
      Pump();
    }
  }

  int detaches = 0;
  std::function<void()> onDetach;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;
  std::condition_variable queuedChanged_;
};

// A device that never answers: a download runs until it is stopped.
struct Line {
  std::mutex mutex;
  std::condition_variable changed;
  std::string opened;
  bool cancelled = false;
  bool closed = false;
  bool dtr = false;
  bool hangUp = false;  // the next wait finds the device gone
  PortError openError;
};

class SilentPort : public SerialPort {
 public:
  explicit SilentPort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  PortError Open(const std::string& name) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->opened = name;
    line_->cancelled = line_->closed = false;
    return line_->openError;
  }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override { return {}; }
  void Purge() override {}
  void SetModemLines(ModemLines lines) override {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->dtr = lines.dtr;
  }
  WaitResult WaitForInput() override {
    std::unique_lock<std::mutex> lock(line_->mutex);
    line_->changed.wait(lock, [&] { return line_->cancelled || line_->hangUp; });
    return line_->cancelled ? WaitResult::kCancelled : WaitResult::kHangup;
  }
  void CancelWait() override { Cancel(false); }
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  bool Write(const std::uint8_t*, std::size_t) override { return true; }
  void Close() override { Cancel(true); }

 private:
  void Cancel(bool close) {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->cancelled = true;
    if (close) line_->closed = true;
    line_->changed.notify_all();
  }
  std::shared_ptr<Line> line_;
};

class DownloadWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(samples::WriteFile(firmware_, samples::SampleSealedFirmware())); }

  // A window with captured boxes unless told otherwise, /dev/ttyNAMED named
  // on the command line and present_ found by the scan.
  std::unique_ptr<DownloadWindowController> Open(bool captureBoxes = true) {
    DownloadWindowOptions options;
    options.extraPorts = {"/dev/ttyNAMED"};
    options.image = &image_;
    options.file = &file_;
    if (captureBoxes) options.messageBox = [this](const Message& message) { captured_.push_back(message); };
    options.portTable = [this](const std::vector<std::string>& extra) {
      std::vector<std::string> names = extra;
      names.insert(names.end(), present_.begin(), present_.end());
      return names;
    };
    options.makePort = [this] { return std::make_unique<SilentPort>(line_); };
    auto controller = std::make_unique<DownloadWindowController>(widgets_, bar_, bridge_, header_, firmware_,
                                                                 "velmora", std::move(options));
    initResult_ = controller->OnInitDialog();
    return controller;
  }
  template <typename F>
  auto OnLine(F read) {
    std::lock_guard<std::mutex> lock(line_->mutex);
    return read(*line_);
  }

  testing::TempDir dir_;
  const std::string firmware_ = dir_ / "qor.bin";
  TransmitImage image_;
  ImageHeader header_;
  FirmwareFile file_;
  FakeWidgets widgets_;
  FakeBar bar_;
  std::shared_ptr<PumpedBridge> bridge_ = std::make_shared<PumpedBridge>();
  std::shared_ptr<Line> line_ = std::make_shared<Line>();
  std::vector<std::string> present_ = {"/dev/ttyA", "/dev/ttyB"};
  std::vector<Message> captured_;
  int initResult_ = -1;
};

TEST_F(DownloadWindowControllerTest, InitialisationListsThePortsWithTheFirstSelectedAndLoadsTheFirmware) {
  auto window = Open();
  EXPECT_EQ(initResult_, 1);
  EXPECT_EQ(widgets_.shown, (std::vector<std::string>{"/dev/ttyNAMED", "/dev/ttyA", "/dev/ttyB"}));
  EXPECT_EQ(widgets_.selected, 0);
  EXPECT_NE(widgets_.title.find("GMT=0"), std::string::npos) << widgets_.title;
  EXPECT_TRUE(captured_.empty());
}

TEST_F(DownloadWindowControllerTest, ARescanKeepsTheSelectedPortWhereverItMoves) {
  auto window = Open();
  const struct {
    const char* name;
    int selectedBefore;
    std::vector<std::string> present;
    int selectedAfter;
  } cases[] = {
      {"a board plugged in before the selected one", 2, {"/dev/ttyA", "/dev/ttyA2", "/dev/ttyB"}, 3},
      {"the selected one unplugged", 3, {"/dev/ttyA"}, 0},
      {"nothing selected", -1, {"/dev/ttyA"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    widgets_.selected = c.selectedBefore;
    present_ = c.present;
    window->RescanPorts();
    EXPECT_EQ(widgets_.selected, c.selectedAfter);
  }
}

TEST_F(DownloadWindowControllerTest, StartOpensTheSelectedPortAndTheListOpenedMeanwhileIsNotScanned) {
  auto window = Open();
  widgets_.selected = 2;
  window->OnStartStop();
  ASSERT_TRUE(window->IsDownloading());
  EXPECT_EQ(OnLine([](Line& l) { return l.opened; }), "/dev/ttyB");
  EXPECT_EQ(widgets_.button, "STOP");
  EXPECT_FALSE(widgets_.listEnabled);
  const int fills = widgets_.fills;
  present_ = {"/dev/ttyB"};
  window->OnPortListOpening();
  EXPECT_EQ(widgets_.fills, fills) << "not while a download runs";
  window->OnStartStop();  // STOP
  bridge_->Pump();
  EXPECT_FALSE(window->IsDownloading());
  EXPECT_EQ(widgets_.button, "START");
  EXPECT_TRUE(widgets_.listEnabled);
  window->OnPortListOpening();
  EXPECT_EQ(widgets_.fills, fills + 1);
  EXPECT_EQ(widgets_.shown, (std::vector<std::string>{"/dev/ttyNAMED", "/dev/ttyB"}));
  EXPECT_EQ(widgets_.selected, 1) << "the port used stays selected";
}

// OK, Cancel, the close box and the end of the session all come here.
TEST_F(DownloadWindowControllerTest, ClosingStopsARunningDownloadFirst) {
  auto window = Open();
  window->OnClose();  // nothing running: nothing happens
  EXPECT_TRUE(OnLine([](Line& l) { return l.opened.empty(); }));
  window->OnStartStop();
  ASSERT_TRUE(window->IsDownloading());
  window->OnClose();
  EXPECT_FALSE(window->IsDownloading());
  EXPECT_TRUE(OnLine([](Line& l) { return l.closed && !l.dtr; }));
  EXPECT_EQ(widgets_.button, "START");
  EXPECT_EQ(bar_.GetPos(), 0);
}

// A lost device is announced once, with what to check; a stop the person
// asked for is not.
TEST_F(DownloadWindowControllerTest, AFailedDownloadIsAnnouncedOnceAndAStopNot) {
  auto window = Open();
  window->OnStartStop();
  window->OnStartStop();  // STOP
  bridge_->Pump();
  EXPECT_TRUE(widgets_.announced.empty());
  window->OnStartStop();
  ASSERT_TRUE(window->IsDownloading());
  {
    std::lock_guard<std::mutex> lock(line_->mutex);
    line_->hangUp = true;
    line_->changed.notify_all();
  }
  bridge_->PumpUntil([&] { return !window->IsDownloading(); });
  EXPECT_FALSE(window->IsDownloading());
  ASSERT_EQ(widgets_.announced.size(), 1u);
  EXPECT_EQ(widgets_.announced[0], DownloadEndAnnouncement(DownloadOutcome::kLost));
  EXPECT_NE(widgets_.announced[0].find("failed"), std::string::npos);
  EXPECT_EQ(DownloadEndAnnouncement(DownloadOutcome::kStopped), "");
  EXPECT_NE(DownloadEndAnnouncement(DownloadOutcome::kOk).find("complete"), std::string::npos);
}

// The bridge goes first, so that no reader waits for a window that is
// shutting down; then the control, which releases the port.
TEST_F(DownloadWindowControllerTest, ShutdownDetachesTheBridgeBeforeItShutsTheControlDown) {
  auto window = Open();
  window->OnStartStop();
  ASSERT_TRUE(window->IsDownloading());
  bool portOpenAtDetach = false;
  bridge_->onDetach = [&] { portOpenAtDetach = OnLine([](Line& l) { return !l.closed; }); };
  window->Shutdown();
  EXPECT_TRUE(portOpenAtDetach);
  EXPECT_TRUE(OnLine([](Line& l) { return l.closed; }));
  EXPECT_FALSE(window->IsDownloading());
  window.reset();  // the destructor shuts down too, only once
  EXPECT_EQ(bridge_->detaches, 1);
}

TEST_F(DownloadWindowControllerTest, ABoxWithoutACaptionOfItsOwnCarriesTheApplicationsName) {
  auto window = Open(false);
  const struct {
    Message message;
    const char* caption;
  } cases[] = {
      {{"SetCommState Error!", "", MessageIcon::kExclamation}, "velmora"},
      {{"Open the file failed!", "Firmware...", MessageIcon::kError}, "Firmware..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.text);
    widgets_.boxes.clear();
    window->ShowMessage(c.message);
    ASSERT_EQ(widgets_.boxes.size(), 1u);
    EXPECT_EQ(widgets_.boxes[0].caption, c.caption);
    EXPECT_EQ(widgets_.boxes[0].text, c.message.text);
    EXPECT_EQ(widgets_.boxes[0].icon, c.message.icon);
  }
}

// A port that cannot make the event its reader waits on: START says so in
// the reader's box; a START that ended earlier with its own box shows only that.
TEST_F(DownloadWindowControllerTest, AWaitEventThatCannotBeMadeGetsItsOwnBox) {
  line_->openError = PortError(PortErrorKind::kNoWaitEvent, 8, "/dev/ttyNAMED", "CreateEvent");
  auto window = Open();
  window->OnStartStop();
  EXPECT_FALSE(window->IsDownloading());
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].text, "Failed to create event for thread!");
  EXPECT_EQ(captured_[0].caption, "Firmware...");
  EXPECT_EQ(captured_[0].id, MessageId::kEventFailed);
  EXPECT_EQ(widgets_.button, "START");
  file_.Close();  // START holds the file until the next stop; let go of it to take it away
  std::filesystem::remove(firmware_);
  captured_.clear();
  window->OnStartStop();
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].id, MessageId::kFileOpenFailed);
}

TEST(IconPosition, CentresTheIconByTruncatingDivision) {
  const struct {
    int side;
    int at;
  } cases[] = {{36, 2}, {37, 3}, {0, -15}};
  for (const auto& c : cases) {
    const IconPoint at = IconPosition(c.side, c.side, 32, 32);
    EXPECT_EQ(at.x, c.at) << c.side;
    EXPECT_EQ(at.y, c.at) << c.side;
  }
}

}  // namespace
}  // namespace velmora
