// The POSIX serial port against real pseudo-terminals: the test plays the
// device on the master side.

#include "platform/posix/serial_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <future>
#include <thread>

#include "platform/posix/port_holders.h"
#include "platform/platform.h"
#include "download/reader.h"
#include "tools/simulator/device_simulator.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Safety net for calls that must return: a hang fails the test instead of stalling the suite.
constexpr auto kMustReturnWithin = 60s;

// Gives each test a fresh pseudo-terminal and a closed port. The test writes to and reads from the
// master as the device, and opens the slave's path through port_ as the host.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = sim::OpenPseudoTerminal();
    ASSERT_TRUE(pty_.error.empty()) << pty_.error;
  }
  // A descriptor of -1 has been closed by the test itself and must be skipped, because its number
  // may already belong to something else.
  void TearDown() override {
    if (pty_.master >= 0) ::close(pty_.master);
    if (pty_.slave >= 0) ::close(pty_.slave);
  }
  void DeviceSends(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> data(bytes);
    // What is written to the master arrives as input on the slave side. A short write would spoil
    // the byte counts that follow, so it fails the test.
    ASSERT_EQ(::write(pty_.master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void HangUpDevice() {
    ::close(pty_.master);
    // Marks the master as closed so that TearDown does not close it again.
    pty_.master = -1;
  }

  sim::PseudoTerminal pty_;
  PosixSerialPort port_;
};

// The line is first put into a cooked state with echo, flow control and parity, so that each flag
// found cleared later was cleared by the port and not merely absent from the start.
TEST_F(PseudoTerminalTest, AppliesRawLineSettingsThatTheOtherSideReadsBack) {
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty_.slave, &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_iflag |= IXON | IXOFF | ICRNL;
  cooked.c_cflag |= CRTSCTS | PARENB;
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &cooked), 0);

  // Open and SetLineSettings return an error that tests false on success, hence ASSERT_FALSE for
  // calls that must work.
  ASSERT_FALSE(port_.Open(pty_.path));
  EXPECT_TRUE(port_.GetLineSettings());
  ASSERT_FALSE(port_.SetLineSettings(kDownloadLine));
  port_.SetModemLines({true, false});  // no modem lines on a pseudo-terminal: accepted without failing

  termios t{};
  // The settings belong to the terminal and not to one descriptor, so the fixture's slave sees
  // what port_ applied.
  ASSERT_EQ(::tcgetattr(pty_.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  EXPECT_EQ(::cfgetispeed(&t), B115200);
  // The character size is a field of several bits, so it is masked and compared as a whole.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  port_.Close();
  ASSERT_EQ(::tcgetattr(pty_.slave, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "the settings found at open are put back on release";
}

// The hold must work between two objects in one process, and must be gone after Close.
TEST_F(PseudoTerminalTest, HoldsThePortExclusivelyUntilClosed) {
  ASSERT_FALSE(port_.Open(pty_.path));
  PosixSerialPort second;
  EXPECT_EQ(second.Open(pty_.path).kind, PortErrorKind::kBusy);
  port_.Close();
  port_.Close();  // a second release does nothing
  EXPECT_FALSE(second.Open(pty_.path));
}

TEST_F(PseudoTerminalTest, RefusesPathsThatAreNotSerialDevices) {
  // mkstemp writes the real name over the X's, so this has to be a writable array.
  char file[] = "/tmp/velmora-notatty-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A regular file, a folder, a character device that is no terminal, and a missing path: the
  // first three exist but are refused for what they are.
  const struct {
    std::string path;
    PortErrorKind kind;
  } cases[] = {{file, PortErrorKind::kNotATerminal},
               {"/tmp", PortErrorKind::kNotATerminal},
               {"/dev/null", PortErrorKind::kNotATerminal},
               {"/dev/ttyVELMORA9", PortErrorKind::kNotFound}};
  for (const auto& c : cases) {
    PosixSerialPort port;
    const PortError error = port.Open(c.path);
    // EXPECT and not ASSERT, so that a mismatch still reaches the unlink below.
    EXPECT_EQ(error.kind, c.kind) << c.path;
    EXPECT_NE(error.Describe().find(c.path), std::string::npos);
  }
  ::unlink(file);
}

// Read returns what is queued, up to the size asked for, and leaves the rest: of ten bytes, a read
// of four is followed by one of six that starts with 5.
TEST_F(PseudoTerminalTest, ReadsNoMoreThanAskedOrQueued) {
  ASSERT_FALSE(port_.Open(pty_.path));
  ASSERT_FALSE(port_.SetLineSettings(kDownloadLine));
  std::uint8_t buffer[64];
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u) << "nothing queued: no wait";
  DeviceSends({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(port_.WaitForInput(), WaitResult::kInput);
  EXPECT_EQ(port_.Read(buffer, 4), 4u);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u);

  DeviceSends({0x80, 0x80});
  ASSERT_EQ(port_.WaitForInput(), WaitResult::kInput);
  port_.Purge();
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u) << "purged input is gone";
}

// CancelWait may run before or after the other thread has entered WaitForInput. Both orders must
// give kCancelled, so the cancellation has to be remembered and not just wake a current waiter.
TEST_F(PseudoTerminalTest, CancelWaitEndsAWaitOnAnotherThreadAndEveryLaterOne) {
  ASSERT_FALSE(port_.Open(pty_.path));
  auto waiting = std::async(std::launch::async, [this] { return port_.WaitForInput(); });
  port_.CancelWait();
  ASSERT_EQ(waiting.wait_for(kMustReturnWithin), std::future_status::ready);
  EXPECT_EQ(waiting.get(), WaitResult::kCancelled);
  // No input and no second cancel here: the wait returns at once because the earlier cancel still
  // holds.
  EXPECT_EQ(port_.WaitForInput(), WaitResult::kCancelled);
  const std::uint8_t hello = DL_HELLO;
  EXPECT_FALSE(port_.Write(&hello, 1)) << "nothing goes out once the download is being stopped";
}

// As with CancelWait, Close may come before the wait has begun, and the result must be the same.
TEST_F(PseudoTerminalTest, CloseOnAnotherThreadEndsTheWaitAndLaterCallsTouchNothing) {
  ASSERT_FALSE(port_.Open(pty_.path));
  auto waiting = std::async(std::launch::async, [this] { return port_.WaitForInput(); });
  port_.Close();
  ASSERT_EQ(waiting.wait_for(kMustReturnWithin), std::future_status::ready);
  EXPECT_EQ(waiting.get(), WaitResult::kCancelled);
  // A new descriptor may now have the old number; the closed port must not use it.
  const int reused = ::open("/dev/null", O_RDONLY);
  std::uint8_t buffer[4] = {0x80};
  // On a closed port a read gives 0 and a write gives false. POSIX hands out the lowest free
  // descriptor number, which makes it likely that the one opened above has the port's old number.
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(port_.Write(buffer, 1));
  port_.SetModemLines({false, false});
  port_.Purge();
  // F_GETFD fails only on a descriptor that is not open, so it detects a stray close without
  // changing anything.
  EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "the reused descriptor is still open";
  ::close(reused);
}

TEST_F(PseudoTerminalTest, HangupOfTheOtherSideEndsTheReaderInsteadOfSpinning) {
  ASSERT_FALSE(port_.Open(pty_.path));
  ASSERT_FALSE(port_.SetLineSettings(kDownloadLine));
  ::close(pty_.slave);  // only the port under test holds the host's end now
  // Keeps TearDown from closing the same number twice.
  pty_.slave = -1;

  class NoProgress final : public ProgressSink {
    void SetPos(int) override {}
  } progress;
  auto image = std::make_unique<TransmitImage>();
  StreamSession session(*image, 600, &port_, &progress);
  session.Start(0);
  // Declared after the session, image and sink, so it is destroyed before them. The destructor of
  // a future from std::async waits for its thread, which therefore never outlives what it uses.
  auto reader = std::async(std::launch::async, [&] {
    ReaderThread(port_, session);
    return session.Outcome();
  });
  std::uint8_t hello = 0;
  // Waits up to ten seconds for the hello, so that the hangup comes in the middle of a running
  // exchange and not before it.
  pollfd p{pty_.master, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  ASSERT_EQ(::read(pty_.master, &hello, 1), 1);
  EXPECT_EQ(hello, DL_HELLO);
  DeviceSends({DL_NEXT});
  HangUpDevice();
  ASSERT_EQ(reader.wait_for(kMustReturnWithin), std::future_status::ready);
  // A lost connection must be told apart from a cancelled wait: the reader ends with kLost.
  EXPECT_EQ(reader.get(), DownloadOutcome::kLost);
  EXPECT_EQ(port_.WaitForInput(), WaitResult::kHangup) << "a later wait reports it again at once";
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Three names with one repeated give two rows in the order given. The test creates none of these
// files, so a named path is listed without having to exist.
TEST(PortTable, NamedPathsComeFirstOnceEachBeforeTheDevicesPresent) {
  const auto table = BuildPortTable({"/tmp/a.pty", "/tmp/b.pty", "/tmp/a.pty"});
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0], "/tmp/a.pty");
  EXPECT_EQ(table[1], "/tmp/b.pty");
  // The limit applies to the devices found and comes on top of the named paths.
  EXPECT_LE(table.size(), 2 + kMaxListedPorts);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  for (std::size_t i = 2; i < table.size(); ++i) {
    EXPECT_EQ(table[i].rfind("/dev/tty", 0), 0u) << table[i];
  }
  EXPECT_EQ(BuildPortTable(), BuildPortTable()) << "a stable order";
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The four values are the kind, the system error number, the port and what was being attempted. An
// error number of 0 means the kind alone supplies the reason, as for a busy or vanished port.
TEST(PortErrorText, SaysWhatWhereWhyAndTheFix) {
  const struct {
    PortError error;
    const char* says;
  } cases[] = {
      {{PortErrorKind::kPermissionDenied, EACCES, "/dev/ttyUSB0", "cannot open"},
       "cannot open /dev/ttyUSB0: Permission denied (add yourself to the dialout group"},
      {{PortErrorKind::kBusy, 0, "/dev/ttyUSB0", "cannot open"}, "in use by another program"},
      {{PortErrorKind::kNotFound, ENOENT, "/dev/ttyUSB7", "cannot open"}, "(is the device plugged in?)"},
      {{PortErrorKind::kGone, 0, "/dev/ttyACM0", "lost the connection to"}, "vanished or hung up"},
  };
  for (const auto& c : cases) EXPECT_NE(c.error.Describe().find(c.says), std::string::npos) << c.error.Describe();
  // A default error stands for success and describes itself as nothing.
  EXPECT_EQ(PortError{}.Describe(), "");
}

// The core names no front end's command: a hint ends a message in the words
// the front end gave, and only then.
TEST(PortErrorText, AHintIsInTheFrontEndsWords) {
  const PortError missing{PortErrorKind::kNotFound, ENOENT, "/dev/ttyUSB7", "cannot open"};
  const PortError ownTerminal{PortErrorKind::kOwnTerminal, 0, "/dev/tty", "cannot open"};
  EXPECT_EQ(missing.Describe().find("lists"), std::string::npos) << missing.Describe();
  // Both errors were built before this call and still show the new words, so the hint is looked up
  // when Describe runs and is not stored in the error.
  SetPortHintWords(PortHint::kListPorts, "the tool's list shows them");
  EXPECT_NE(missing.Describe().find("(is the device plugged in? the tool's list shows them)"), std::string::npos)
      << missing.Describe();
  EXPECT_NE(ownTerminal.Describe().find("serial port; the tool's list shows them)"), std::string::npos)
      << ownTerminal.Describe();
  // The words are shared by the whole process and outlive this test, so they are set again here;
  // the test above expects its text to close right after "plugged in?".
  SetPortHintWords(PortHint::kListPorts, "");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Processes holding a device are found through /proc/PID/fd; the tests hand
// in a tree of their own whose descriptors are links to real devices.
TEST(PortHolders, NamesEveryOtherProcessHoldingTheDevice) {
  char root[] = "/tmp/velmora-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(root), nullptr);
  const std::string proc = root;
  // Builds one process entry as /proc has it: a comm file with the name and a newline, and an fd
  // folder of numbered links. A failed ASSERT in here leaves only the lambda.
  const auto process = [&](const std::string& pid, const std::string& name,
                           std::initializer_list<std::pair<const char*, const char*>> fds) {
    ::mkdir((proc + "/" + pid).c_str(), 0755);
    ::mkdir((proc + "/" + pid + "/fd").c_str(), 0755);
    std::FILE* comm = std::fopen((proc + "/" + pid + "/comm").c_str(), "w");
    std::fprintf(comm, "%s\n", name.c_str());
    std::fclose(comm);
    for (const auto& [fd, target] : fds) ASSERT_EQ(::symlink(target, (proc + "/" + pid + "/fd/" + fd).c_str()), 0);
  };
  // Looking for /dev/zero must find this process by its second descriptor. The one that holds only
  // /dev/null is left out, and so is 77, which is passed in below as the caller's own number.
  process("812", "ModemManager", {{"0", "/dev/null"}, {"7", "/dev/zero"}});
  process("900", "minicom", {{"3", "/dev/zero"}});
  process("901", "bash", {{"0", "/dev/null"}});
  process("77", "velmora-cli", {{"5", "/dev/zero"}});  // ourselves
  ::mkdir((proc + "/self").c_str(), 0755);             // not a process number

  struct stat zero {};
  ASSERT_EQ(::stat("/dev/zero", &zero), 0);
  // Holders are matched by device number, which stays the same whatever path a descriptor was
  // opened through.
  auto holders = FindPortHolders(proc, zero.st_rdev, 77);
  // A folder is read in no fixed order, so the result is sorted before the text is compared.
  std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  ASSERT_EQ(holders.size(), 2u);
  EXPECT_EQ(DescribeHolders(holders), "in use by PID 812 (ModemManager), PID 900 (minicom)");
  const PortError busy(PortErrorKind::kBusy, 0, "/dev/ttyUSB0", "cannot open", DescribeHolders({holders[0]}));
  EXPECT_EQ(busy.Describe().rfind("port /dev/ttyUSB0 is in use by PID 812 (ModemManager)", 0), 0u) << busy.Describe();
  // A process folder that cannot be read gives an empty list and no failure.
  EXPECT_TRUE(FindPortHolders(proc + "/missing", zero.st_rdev, 77).empty());
  // remove_all deletes the links themselves and does not follow them to the real devices.
  std::filesystem::remove_all(proc);
}

// Both checks work on the device number from stat and need no open port. /dev/null serves as the
// counterexample: a character device, but neither a pseudo-terminal nor the terminal the test runs
// in.
TEST_F(PseudoTerminalTest, PseudoTerminalsAreLeftOutOfTheHolderCheck) {
  struct stat info {};
  ASSERT_EQ(::stat(pty_.path.c_str(), &info), 0);
  EXPECT_TRUE(IsPseudoTerminal(info.st_rdev)) << "simulators and harnesses hold their side open on purpose";
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_FALSE(IsPseudoTerminal(info.st_rdev));
  EXPECT_FALSE(IsOwnTerminal(info.st_rdev));
}

}  // namespace
}  // namespace velmora
