// velmora-cli flash against velmora-cli simulate over a pseudo-terminal, as a
// person runs them: the image arrives byte for byte, and every failure gives
// its exit code and one clear line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/background_command.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_file.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::BackgroundCommand;
using testing::ReadAll;
using testing::RunCommand;
using testing::Simulator;


class FlashTest : public ::testing::Test {
 protected:
  std::string Cli() const { return VELMORA_CLI_PATH; }
  std::string Firmware(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ + "/qor.bin";
    EXPECT_TRUE(samples::WriteFile(path, bytes));
    return path;
  }
  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(FlashTest, DeliversTheImageByteForByteDespiteResendsAndNoise) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> firmware;
    const char* faults;
  } cases[] = {
      {"plain, clean line", samples::SamplePlainFirmware(), ""},
      {"sealed, resends and damaged packets", samples::SampleSealedFirmware(), "--resend-every 5 --corrupt-every 11"},
      {"sealed, noise and double acknowledgements", samples::SampleSealedFirmware(), "--noise --double-ack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string firmware = Firmware(c.firmware), received = dir_ + "/received", expected = dir_ + "/expected";
    Simulator device(std::string("--out ") + received + " " + c.faults);
    ASSERT_FALSE(device.Port().empty());
    const auto flash = RunCommand(Cli() + " flash --port " + device.Port() + " --file " + firmware);
    EXPECT_EQ(flash.exitCode, 0) << flash.output;
    EXPECT_NE(flash.output.find("done:"), std::string::npos) << flash.output;
    EXPECT_EQ(device.Finish(), 0) << device.Output();
    ASSERT_EQ(RunCommand(Cli() + " inspect " + firmware + " --image " + expected).exitCode, 0);
    EXPECT_TRUE(testing::DeliveredExactly(received, ReadAll(expected)));
  }
}

// The time-out measures progress, not bytes: a device that streams noise or
// asks for the same packet forever is given up on like a silent one, and the
// message says which it was.
TEST_F(FlashTest, DeviceFaultsEndWithTheirExitCodesAndSayWhatWasSeen) {
  const std::string firmware = Firmware(samples::SampleSealedFirmware());
  const struct {
    const char* name;
    const char* simulate;
    const char* flashOptions;
    int exitCode;
    const char* says;
    const char* deviceSays;
  } cases[] = {
      {"silent from the hello on", "--silent-after 0", "--timeout 0.3", 4, "the device stayed silent",
       "stopped answering after 0 packets"},
      {"silent mid-way", "--silent-after 3", "--timeout 0.3", 4, "the device stayed silent",
       "stopped answering after 3 packets"},
      {"noise instead of answers", "--noise-after 2", "--timeout 0.3", 4, "acknowledged no packet (noise", ""},
      {"the same packet asked for forever", "--nak-after 2", "--timeout 0.3", 4,
       "asked for the same packet again", ""},
      {"hangs up right after the hello", "--hangup-after 0", "", 3, "vanished or hung up",
       "hung up after 0 packets"},
      {"hangs up mid-way", "--hangup-after 3", "", 3, "vanished or hung up", "hung up after 3 packets"},
      {"Ctrl-C during a transfer", "--silent-after 3", "", 130, "interrupted (Ctrl-C): download stopped", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator device(c.simulate);
    ASSERT_FALSE(device.Port().empty());
    const std::string flash = Cli() + " flash --port " + device.Port() + " --file " + firmware + " " + c.flashOptions;
    // Ctrl-C comes once the transfer runs: the bar's first line says the port is open.
    BackgroundCommand run(flash);
    if (c.exitCode == 130) {
      ASSERT_TRUE(run.WaitForOutput("0%  0/73437 bytes"));
      run.Signal(SIGINT);
    }
    const auto result = run.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(result.output.rfind("flashing ", 0), 0u) << "the header comes before the bar\n" << result.output;
    EXPECT_NE(result.output.find("0%  0/73437 bytes  0.0 KB/s  ETA --:--"), std::string::npos) << result.output;
    // It ends once the host has let go of the line, if the host's hello
    // reached it; Ctrl-C may have come before that.
    if (c.exitCode == 130) device.Interrupt();
    device.Finish();
    EXPECT_NE(device.Output().find(c.deviceSays), std::string::npos) << device.Output();
  }
}

// Every way a run ends leaves the line as it was found: DTR and RTS go low as
// the port opens, only DTR rises for the transfer, it drops at the end, and
// the line settings are restored, also when a signal or a closed output
// stops the run. Pseudo-terminals have no modem lines, so a preloaded shim
// emulates them and logs each change.
TEST_F(FlashTest, ModemLinesAndLineSettingsAreRestoredHoweverTheRunEnds) {
  const std::string firmware = Firmware(samples::SampleSealedFirmware());
  const std::string log = dir_ + "/modem.log";
  const struct {
    const char* name;
    const char* simulate;  // the device serves on, so its line outlives the run and can be read back
    const char* wrap;      // around the flash command; FLASH stands for it
    int exitCode;
    const char* says;
    int signal = 0;  // sent once the transfer has raised DTR
  } cases[] = {
      {"completed", "--serve", "FLASH", 0, "done:"},
      {"device hung up", "--hangup-after 3", "FLASH", 3, "vanished or hung up"},
      {"SIGHUP", "--serve --silent-after 3", "FLASH", 129, "hung up (SIGHUP", SIGHUP},
      {"SIGTERM", "--serve --silent-after 3", "FLASH", 143, "terminated (SIGTERM)", SIGTERM},
      {"output closed", "--serve --baud 115200", "bash -c 'FLASH | head -n 2 >/dev/null; exit ${PIPESTATUS[0]}'",
       141, "standard output was closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log.c_str());
    const bool lineStays = std::string(c.simulate).find("--serve") != std::string::npos;
    Simulator device(c.simulate);
    ASSERT_FALSE(device.Port().empty());
    const termios before = testing::LineSettings(device.Port());
    const std::string flash = "env VELMORA_MODEM_LOG=" + log + " LD_PRELOAD=" + VELMORA_MODEM_SHIM_PATH +
                              " ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0 " + Cli() + " flash --port " +
                              device.Port() + " --file " + firmware;
    std::string command = c.wrap;
    command.replace(command.find("FLASH"), 5, flash);
    BackgroundCommand run(command);
    if (c.signal != 0) {
      ASSERT_TRUE(testing::WaitForFileText(log, "DTR=1"));
      run.Signal(c.signal);
    }
    const auto result = run.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(ReadAll(log), "DTR=0 RTS=0\nDTR=1 RTS=0\nDTR=0 RTS=0\n");
    if (lineStays) {
      const termios after = testing::LineSettings(device.Port());
      EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
      EXPECT_EQ(after.c_cflag & HUPCL, before.c_cflag & HUPCL);
      EXPECT_NE(cfgetospeed(&after), B115200) << "the download's settings were left behind";
    }
  }
}

TEST_F(FlashTest, PortAndFileProblemsSayWhatWhereAndWhy) {
  const std::string firmware = Firmware(samples::SamplePlainFirmware());
  const struct {
    std::string args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--port /dev/ttyVELMORA9 --file " + firmware, 3, "cannot open /dev/ttyVELMORA9: No such file or directory"},
      {"--port " + firmware + " --file " + firmware, 3, "not a serial device"},
      {"--port /dev/ttyVELMORA9 --file " + dir_ + "/missing.bin", 1, "Open the file failed!"},
      {"--port /dev/ttyVELMORA9 --file /etc/hostname", 1, "Invalid qor.bin!"},
      {"--file " + firmware, 2, "--port"},
      {"--port /dev/ttyVELMORA9 --timeout soon", 2, "--timeout"},
      {"--port /dev/ttyVELMORA9 --timeout 0", 2, "--timeout"},
      {"--port /dev/ttyVELMORA9 --timeout -1", 2, "--timeout"},
      {"--port /dev/ttyVELMORA9 --timeout nan", 2, "--timeout"},
      // Values that once overflowed into "give up at once".
      {"--port /dev/ttyVELMORA9 --timeout 1e10", 2, "--timeout"},
      {"--port /dev/ttyVELMORA9 --timeout inf", 2, "--timeout"},
      // Too short for any program to start: it would fail every attempt.
      {"--port /dev/ttyVELMORA9 --hook-timeout 0.0001", 2, "--hook-timeout needs a number of seconds from 0.1"},
      {"--port /dev/ttyVELMORA9 --hook-timeout 0.09", 2, "--hook-timeout needs a number of seconds from 0.1"},
      {"--port /dev/tty --file " + firmware, 3, "the terminal this program itself runs on"},
  };
  for (const auto& c : cases) {
    const auto result = RunCommand(Cli() + " flash " + c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.args << "\n" << result.output;
    EXPECT_EQ(result.output.find("progress"), std::string::npos) << "no bar before the port is open";
  }
}

// Two boards from one file: each run shares the file only while loading it,
// so a second run on the same port is refused for the port, not the file,
// and the file can be inspected meanwhile.
TEST_F(FlashTest, RunsShareTheFirmwareFileAndASecondOnTheSamePortIsBusy) {
  const std::string firmware = Firmware(samples::SamplePlainFirmware());
  Simulator device("--silent-after 1");
  ASSERT_FALSE(device.Port().empty());
  // The first flash holds the port while the device stays silent (until
  // Ctrl-C ends it, whatever the time-out); a second one is refused.
  BackgroundCommand first(Cli() + " flash --port " + device.Port() + " --file " + firmware + " --timeout 600");
  ASSERT_TRUE(first.WaitForOutput("progress"));  // the first flash draws its bar once it holds the port
  const auto second = RunCommand(Cli() + " flash --port " + device.Port() + " --file " + firmware);
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_NE(second.output.find("in use by another program"), std::string::npos) << second.output;
  EXPECT_EQ(RunCommand(Cli() + " inspect " + firmware).exitCode, 0);
  first.Signal(SIGINT);
  EXPECT_EQ(first.Finish().exitCode, 130) << first.Output();
}

}  // namespace
}  // namespace velmora
