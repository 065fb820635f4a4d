// The Win32 serial port under wine, on a COM port that the test script maps
// to a pseudo-terminal whose device side stays quiet (VELMORA_TEST_COM names
// it; without it the tests that need a port are skipped).

#include "platform/win32/serial_port.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
constexpr auto kMustReturnWithin = 10s;  // safety net: a hang fails instead of stalling the suite

std::string TestPort() {
  const char* name = std::getenv("VELMORA_TEST_COM");
  return name ? name : "";
}

TEST(Win32SerialPort, NamesGetTheDevicePrefixSoThatComTenAndAboveOpen) {
  EXPECT_EQ(Win32DeviceName("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(Win32DeviceName("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(Win32DeviceName("\\\\.\\COM12"), "\\\\.\\COM12");
}

TEST(Win32SerialPort, AMissingPortIsNotFoundAndLaterCallsTouchNothing) {
  Win32SerialPort port;
  const PortError error = port.Open("COM199");
  EXPECT_EQ(error.kind, PortErrorKind::kNotFound) << error.Describe();
  EXPECT_NE(error.Describe().find("COM199"), std::string::npos);
  std::uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1), 0u);
  EXPECT_FALSE(port.Write(&byte, 1));
  EXPECT_EQ(port.WaitForInput(), WaitResult::kCancelled);
  port.Close();
  port.Close();
}

// A folder or a file named as the port is something, but no serial device
// (opened as a device, a folder would fail as if another program held it).
TEST(Win32SerialPort, AFolderOrAFileIsNotASerialDevice) {
  testing::TempDir dir;
  const std::string file = dir / "qor.bin";
  ASSERT_TRUE(samples::WriteFile(file, {1, 2, 3}));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  for (const std::string& name : {dir.Path(), file, std::string("qor.bin"), std::string(".")}) {
    SCOPED_TRACE(name);
    Win32SerialPort port;
    const PortError error = port.Open(name);
    EXPECT_EQ(error.kind, PortErrorKind::kNotATerminal) << error.Describe();
    EXPECT_NE(error.Describe().find("not a serial device"), std::string::npos) << error.Describe();
  }
  std::filesystem::current_path(previous);
}

HANDLE NoEvent() {
  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST(Win32SerialPort, AnEventThatCannotBeMadeFailsTheOpenWithItsOwnKind) {
  Win32SerialPort port(NoEvent);
  const PortError error = port.Open(TestPort().empty() ? "COM1" : TestPort());
  EXPECT_EQ(error.kind, PortErrorKind::kNoWaitEvent) << error.Describe();
  EXPECT_EQ(error.code, static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(port.WaitForInput(), WaitResult::kCancelled);
  port.Close();
}

// COM names are without case on Windows, and "\\.\COM8" is COM8.
TEST(Win32SerialPort, OpensAComPortInAnyCaseAndWithTheDevicePrefix) {
  if (TestPort().empty()) GTEST_SKIP() << "VELMORA_TEST_COM names no port mapped to a pseudo-terminal";
  std::string lower = TestPort();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& name : {lower, "\\\\.\\" + lower}) {
    SCOPED_TRACE(name);
    Win32SerialPort port;
    const PortError error = port.Open(name);
    EXPECT_FALSE(error) << error.Describe();
    port.Close();
  }
}

// A COM port that no list names (a virtual port that registers nowhere;
// wine's ports mapped to a device are in neither SetupAPI nor SERIALCOMM) is
// there when it opens, and while another program holds it; a name where
// nothing is, or no COM name at all, is not.
TEST(Win32SerialPort, AnUnlistedPortIsThereWhenItOpensOrIsHeld) {
  for (const char* absent : {"COM199", "\\\\.\\COM199", "qor.bin", "C:\\windows"}) {
    EXPECT_FALSE(UnlistedPortOpens(absent)) << absent;
  }
  if (TestPort().empty()) GTEST_SKIP() << "VELMORA_TEST_COM names no port mapped to a pseudo-terminal";
  std::string lower = TestPort();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(UnlistedPortOpens(TestPort()));
  EXPECT_TRUE(UnlistedPortOpens("\\\\.\\" + lower));
  Win32SerialPort holder;
  ASSERT_FALSE(holder.Open(TestPort()));
  EXPECT_TRUE(UnlistedPortOpens(TestPort())) << "held by another program";
  holder.Close();
  EXPECT_TRUE(UnlistedPortOpens(TestPort())) << "and free again";
}

class Win32PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestPort().empty()) GTEST_SKIP() << "VELMORA_TEST_COM names no port mapped to a pseudo-terminal";
    ASSERT_FALSE(port_.Open(TestPort())) << port_.Open(TestPort()).Describe();
    ASSERT_TRUE(port_.GetLineSettings());
    ASSERT_FALSE(port_.SetLineSettings(kDownloadLine));
  }
  Win32SerialPort port_;
};

TEST_F(Win32PortTest, ConfiguresTheLineAndReadsNothingWhenNothingIsQueued) {
  std::uint8_t buffer[8];
  EXPECT_EQ(port_.Read(buffer, sizeof buffer), 0u) << "only what is queued, never a wait";
  const std::uint8_t hello = 0xEE;
  EXPECT_TRUE(port_.Write(&hello, 1));
  port_.SetModemLines({true, false});
  port_.SetModemLines({false, false});
  port_.Purge();
}

TEST_F(Win32PortTest, CancelWaitEndsAWaitOnAnotherThread) {
  auto waiting = std::async(std::launch::async, [&] { return port_.WaitForInput(); });
  std::this_thread::sleep_for(50ms);  // let the wait start; the result is the same if it has not
  port_.CancelWait();
  ASSERT_EQ(waiting.wait_for(kMustReturnWithin), std::future_status::ready);
  EXPECT_EQ(waiting.get(), WaitResult::kCancelled);
  EXPECT_EQ(port_.WaitForInput(), WaitResult::kCancelled) << "and every later one";
}

TEST_F(Win32PortTest, CloseWithTheReaderInsideAWaitReleasesThePort) {
  auto waiting = std::async(std::launch::async, [&] { return port_.WaitForInput(); });
  std::this_thread::sleep_for(50ms);
  auto closing = std::async(std::launch::async, [&] { port_.Close(); });
  ASSERT_EQ(closing.wait_for(kMustReturnWithin), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(kMustReturnWithin), std::future_status::ready);
  EXPECT_EQ(waiting.get(), WaitResult::kCancelled);
  std::uint8_t byte = 0;
  EXPECT_FALSE(port_.Write(&byte, 1)) << "a released port is never used again";
  Win32SerialPort again;
  EXPECT_FALSE(again.Open(TestPort())) << "the port was released";
}

}  // namespace
}  // namespace velmora
