// The main window on the offscreen platform, with message boxes captured:
// start-up with and without a firmware file, START and STOP against the
// device simulator, completion, closing and Escape during a transfer, and the
// About command.

#include "ui/qt/download_dlg.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>

#include <cerrno>
#include <climits>

#include "image/firmware_loader.h"
#include "res/resource_ids.h"
#include "tests/support/ser2net.h"
#include "tests/support/simulated_device.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"
#include "window/accessible_text.h"

namespace velmora::ui {
namespace {

using testing::SimulatedDevice;

constexpr int kWaitMs = 20000;  // safety net for waits that must end

class DownloadDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the window opens qor.bin in the current directory
    image_ = std::make_unique<TransmitImage>();
  }
  void TearDown() override {
    dlg_.reset();
    ASSERT_EQ(::chdir(previousDir_.c_str()), 0);
  }

  void WriteFirmware(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(samples::WriteFile(dir_ + "/qor.bin", bytes));
  }
  // The window as velmora opens it, with the given extra ports and no others.
  void OpenWindow(std::vector<std::string> ports = {"/dev/ttyVELMORA9"}) {
    DownloadDlgOptions options;
    options.extraPorts = std::move(ports);
    options.image = image_.get();
    options.file = &file_;
    options.messageBox = [this](const Message& message) { messages_.push_back(message); };
    options.portTable = [](const std::vector<std::string>& extra) { return extra; };
    dlg_ = std::make_unique<CDownloadDlg>(nullptr, options);
    dlg_->OnInitDialog();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  }
  // A control's accessible text; the bar's is its drawn client area's. The
  // name is a label's that names the control where there is one, as readers
  // on Linux take it (Qt names a list box there by its current text).
  std::string Accessible(int id, QAccessible::Text text) const {
    QObject* object = id == res::IDC_PROGRESS ? dlg_->m_progress.Window() : dlg_->GetDlgItem(id);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (!accessible) return "(none)";
    if (text == QAccessible::Name) {
      for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
        return label->text(QAccessible::Name).toStdString();
      }
    }
    return accessible->text(text).toStdString();
  }
  // The next control Tab moves the focus to.
  QWidget* NextTabStop(QWidget* from) const {
    for (QWidget* next = from->nextInFocusChain(); next != from; next = next->nextInFocusChain()) {
      if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(dlg_.get())) return next;
    }
    return from;
  }
  QString Button() const { return static_cast<QPushButton*>(dlg_->GetDlgItem(res::IDC_START_STOP))->text(); }
  bool FileIsHeld() const {
    FirmwareFile other;
    return !other.Open(dir_ + "/qor.bin") && other.LastError().kind == FileErrorKind::kInUse;
  }
  // Runs the event loop, as the application does, until condition holds. The
  // loop handles the reader's calls the moment they are posted.
  static bool WaitUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (condition()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    if (!condition()) loop.exec();
    return condition();
  }

  std::string previousDir_;
  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  std::unique_ptr<TransmitImage> image_;
  FirmwareFile file_;
  std::vector<Message> messages_;
  std::unique_ptr<CDownloadDlg> dlg_;
};

TEST_F(DownloadDlgTest, StartUpReportsAMissingOrRejectedFileAndOpensTheWindowAllTheSame) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> firmware;  // empty: no file
    const char* message;
    const char* title;
  } cases[] = {
      // Every outcome of the shared start-up load is tested with it; here, the window's part.
      {"no qor.bin", {}, "Does not find the file qor.bin!", "Velmora"},
      {"valid qor.bin", samples::SamplePlainFirmware(), nullptr, "[GMT=0]:01-03-2024 00:00:00--07-03-2024 15:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir_ + "/qor.bin").c_str());
    if (!c.firmware.empty()) WriteFirmware(c.firmware);
    messages_.clear();
    OpenWindow({"/dev/ttyVELMORA9", "/dev/ttyVELMORA8"});
    if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].text, c.message);
      EXPECT_EQ(messages_[0].caption, "abort...");
      EXPECT_EQ(messages_[0].icon, MessageIcon::kError);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    EXPECT_EQ(dlg_->windowTitle().toStdString(), c.title);
    EXPECT_EQ(dlg_->m_portCombo->count(), 2);
    EXPECT_EQ(dlg_->m_portCombo->currentIndex(), 0);
    EXPECT_FALSE(dlg_->m_portCombo->isEditable());
    EXPECT_EQ(Button(), "START");
    EXPECT_TRUE(dlg_->GetDlgItem(res::IDC_START_STOP)->isEnabled());
    EXPECT_FALSE(FileIsHeld()) << "the file is closed before the window shows";
    EXPECT_EQ(dlg_->m_strFirmwareFile, "qor.bin");
  }
}

TEST_F(DownloadDlgTest, StartAndStopAgainstTheSimulator) {
  WriteFirmware(samples::SampleSealedFirmware());
  sim::SimulatorOptions silent;
  silent.silentAfter = 20;  // the transfer stands still part-way, so STOP finds it running
  SimulatedDevice device(silent);
  OpenWindow({device.Path()});
  QTest::mouseClick(dlg_->GetDlgItem(res::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(Button(), "STOP");
  EXPECT_FALSE(dlg_->m_portCombo->isEnabled());
  EXPECT_EQ(dlg_->windowTitle(), "Download-[qor.bin]");
  ASSERT_TRUE(WaitUntil([&] { return dlg_->m_progress.GetPos() >= 19 * 256; }));
  QTest::mouseClick(dlg_->GetDlgItem(res::IDC_START_STOP), Qt::LeftButton);
  EXPECT_EQ(Button(), "START");
  EXPECT_TRUE(dlg_->m_portCombo->isEnabled());
  EXPECT_EQ(dlg_->windowTitle(), "Download-[qor.bin]");
  EXPECT_EQ(dlg_->m_progress.GetPos(), 0);
  EXPECT_FALSE(FileIsHeld());
  device.Finish(false);  // the device saw the host let go of the line
}

TEST_F(DownloadDlgTest, ACompletedDownloadReturnsToStartWithTheImageDelivered) {
  WriteFirmware(samples::SampleSealedFirmware());
  SimulatedDevice device;
  OpenWindow({device.Path()});
  dlg_->OnStartStop();
  ASSERT_TRUE(WaitUntil([&] { return Button() == "START"; }));
  device.Finish(false);
  ASSERT_EQ(device.Reports().size(), 1u);
  EXPECT_TRUE(device.Reports()[0].verified) << device.Reports()[0].verdict;
  EXPECT_EQ(device.Reports()[0].image,
            std::vector<std::uint8_t>(image_->begin(), image_->begin() + TransferLength(dlg_->m_header)));
  EXPECT_EQ(dlg_->m_progress.GetPos(), 0);
  EXPECT_TRUE(dlg_->m_portCombo->isEnabled());
  EXPECT_EQ(Accessible(res::IDC_PROGRESS, QAccessible::Description),
            DownloadEndAnnouncement(DownloadOutcome::kOk));
}

// Each control has a name a screen reader speaks; the bar is a progress bar;
// Tab goes from the port list to the button.
TEST_F(DownloadDlgTest, TheControlsHaveAccessibleNamesAndATabOrder) {
  WriteFirmware(samples::SamplePlainFirmware());
  OpenWindow();
  EXPECT_EQ(Accessible(res::IDC_PORT_COMBO, QAccessible::Name), kPortListAccessibleName);
  EXPECT_EQ(Accessible(res::IDC_START_STOP, QAccessible::Name), "START");
  EXPECT_EQ(Accessible(res::IDC_START_STOP, QAccessible::Description), kStartStopAccessibleDescription);
  EXPECT_EQ(Accessible(res::IDC_PROGRESS, QAccessible::Name), kBarAccessibleName);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg_->m_progress.Window())->role(), QAccessible::ProgressBar);
  EXPECT_EQ(NextTabStop(dlg_->m_portCombo), dlg_->GetDlgItem(res::IDC_START_STOP));
  EXPECT_EQ(NextTabStop(dlg_->GetDlgItem(res::IDC_START_STOP)), dlg_->m_portCombo);
}

// The closed list shows a short name that fits; the tooltip the whole path,
// which is also what a download opens.
TEST_F(DownloadDlgTest, ThePortListShowsShortNamesAndFullPathsInTooltips) {
  WriteFirmware(samples::SamplePlainFirmware());
  OpenWindow({"/dev/ttyVELMORA9", "/dev/serial/by-id/usb-Maker_Board_0001-if00", "rfc2217://10.1.2.3:4001"});
  ASSERT_EQ(dlg_->m_portCombo->count(), 3);
  const struct {
    const char* shown;
    const char* path;
  } items[] = {{"ttyVELMORA9", "/dev/ttyVELMORA9"},
               {"serial/by-id/usb-Maker_Board_0001-if00", "/dev/serial/by-id/usb-Maker_Board_0001-if00"},
               {"rfc2217://10.1.2.3:4001", "rfc2217://10.1.2.3:4001"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dlg_->m_portCombo->itemText(i).toStdString(), items[i].shown);
    EXPECT_EQ(dlg_->m_portCombo->itemData(i, Qt::ToolTipRole).toString().toStdString(), items[i].path);
  }
  dlg_->m_portCombo->setCurrentIndex(1);
  dlg_->m_portCombo->beforePopup();  // a rescan keeps the selection by path
  EXPECT_EQ(dlg_->m_portCombo->currentIndex(), 1);
}

// A board behind a network serial server is named like any port and
// receives the same image.
TEST_F(DownloadDlgTest, APortBehindRfc2217IsFlashedLikeALocalOne) {
  if (std::system("command -v ser2net >/dev/null") != 0) GTEST_SKIP() << "ser2net is not installed";
  WriteFirmware(samples::SampleSealedFirmware());
  sim::SimulatorOptions serve;
  serve.serve = true;  // keeps its own end of the line open while ser2net opens and closes it
  SimulatedDevice device(serve);
  testing::Ser2net server(dir_, device.Path());
  OpenWindow({server.Telnet()});
  dlg_->OnStartStop();
  ASSERT_TRUE(WaitUntil([&] { return Button() == "START"; }));
  device.Finish();
  ASSERT_FALSE(device.Reports().empty());
  EXPECT_TRUE(device.Reports()[0].verified) << device.Reports()[0].verdict;
  EXPECT_TRUE(messages_.empty()) << messages_[0].text;
}

// A lost port is a failure, not a completion: the window returns to START
// and then says so in a box.
TEST_F(DownloadDlgTest, ALostPortIsReportedAfterTheStop) {
  WriteFirmware(samples::SampleSealedFirmware());
  sim::SimulatorOptions hangup;
  hangup.hangupAfter = 5;
  SimulatedDevice device(hangup);
  OpenWindow({device.Path()});
  dlg_->OnStartStop();
  ASSERT_TRUE(WaitUntil([&] { return !messages_.empty(); }));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Firmware...");
  EXPECT_EQ(messages_[0].icon, MessageIcon::kError);
  EXPECT_EQ(messages_[0].id, MessageId::kDownloadIncomplete);
  EXPECT_NE(messages_[0].text.find("did not complete"), std::string::npos) << messages_[0].text;
  EXPECT_EQ(Accessible(res::IDC_PROGRESS, QAccessible::Description),
            DownloadEndAnnouncement(DownloadOutcome::kLost));
  EXPECT_EQ(Button(), "START");
  EXPECT_EQ(dlg_->m_progress.GetPos(), 0);
  device.Finish(false);
}

TEST_F(DownloadDlgTest, StartAfterTheMissingFileWasPutInPlaceLoadsAndSendsIt) {
  SimulatedDevice device;
  OpenWindow({device.Path()});
  ASSERT_EQ(messages_.size(), 1u);
  WriteFirmware(samples::SamplePlainFirmware());
  dlg_->OnStartStop();
  ASSERT_TRUE(WaitUntil([&] { return Button() == "START" && !dlg_->Control().IsDownloading(); }));
  device.Finish(false);
  EXPECT_EQ(messages_.size(), 1u);
  ASSERT_EQ(device.Reports().size(), 1u);
  EXPECT_TRUE(device.Reports()[0].verified);
}

TEST_F(DownloadDlgTest, ClosingOrEscapeDuringATransferStopsItAndEndsTheWindow) {
  WriteFirmware(samples::SampleSealedFirmware());
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "close");
    sim::SimulatorOptions silent;
    silent.silentAfter = 10;
    SimulatedDevice device(silent);
    OpenWindow({device.Path()});
    dlg_->OnStartStop();
    ASSERT_TRUE(WaitUntil([&] { return dlg_->m_progress.GetPos() >= 9 * 256; }));
    if (escape) {
      QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    } else {
      dlg_->close();
    }
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->Control().IsDownloading());
    EXPECT_FALSE(FileIsHeld());
    dlg_.reset();  // no reader thread is left to touch it
    device.Finish(false);
  }
}

TEST_F(DownloadDlgTest, EnterAwayFromTheButtonEndsTheWindow) {
  OpenWindow();
  dlg_->m_portCombo->setFocus();
  QTest::keyClick(dlg_.get(), Qt::Key_Return);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(dlg_->result(), QDialog::Accepted);
}

TEST_F(DownloadDlgTest, TheAboutCommandOpensTheAboutBoxForIdsSixteenToThirtyOne) {
  OpenWindow();
  for (const unsigned id : {16u, 17u, 31u, 32u}) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        opened = box->windowTitle() == "About Velmora";
        static_cast<QDialog*>(box)->accept();
      }
    });
    dlg_->OnSysCommand(id, 0);
    QApplication::processEvents();
    EXPECT_EQ(opened, id < 32) << id;
  }
}

}  // namespace
}  // namespace velmora::ui
