// velmora-cli under careless use: nothing it is pointed at is destroyed, it
// never blocks on something that is not a firmware file, and it never takes
// over the terminal it runs on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/support/background_command.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"
#include "tools/simulator/device_simulator.h"

namespace velmora {
namespace {

using testing::ReadAll;
using testing::RunCommand;

class SafetyTest : public ::testing::Test {
 protected:
  std::string Cli() const { return VELMORA_CLI_PATH; }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) names.insert(entry.path().filename());
    return names;
  }
  testing::TempDir dir_;
  const std::string firmware_ = dir_ / "qor.bin";
};

TEST_F(SafetyTest, TheImageNeverOverwritesTheFirmwareAndAFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(samples::WriteFile(firmware_, samples::SampleSealedFirmware()));
  const std::string original = ReadAll(firmware_);
  const std::string link = dir_ / "link.bin", old = dir_ / "old.bin";
  ASSERT_EQ(::symlink(firmware_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(samples::WriteFile(old, {1, 2, 3}));
  const struct {
    const char* name;
    std::string command;
    const char* says;
  } cases[] = {
      {"the same path", Cli() + " inspect " + firmware_ + " --image " + firmware_, "is the firmware file itself"},
      {"a link to it", Cli() + " inspect " + firmware_ + " --image " + link, "is the firmware file itself"},
      // A file size limit makes the write fail part-way (SIGXFSZ ignored: the write reports EFBIG).
      {"a write that fails part-way",
       "bash -c \"trap '' XFSZ; ulimit -f 8; exec " + Cli() + " inspect " + firmware_ + " --image " + old + "\"",
       "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunCommand(c.command);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_EQ(ReadAll(firmware_), original);
    EXPECT_EQ(ReadAll(old), std::string("\x01\x02\x03"));
    EXPECT_EQ(Entries(), (std::set<std::string>{"qor.bin", "link.bin", "old.bin"})) << "no temporary file left";
  }
  // A good write replaces the file whole and keeps a link pointing where it did.
  const std::string imageLink = dir_ / "image.lnk";
  ASSERT_EQ(::symlink(old.c_str(), imageLink.c_str()), 0);
  ASSERT_EQ(RunCommand(Cli() + " inspect " + firmware_ + " --image " + imageLink).exitCode, 0);
  struct stat info {};
  ASSERT_EQ(::lstat(imageLink.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadAll(old).size(), 73437u);
}

// Opening a FIFO for reading waits for a writer and /dev/zero never ends:
// both are refused at once as what they are.
TEST_F(SafetyTest, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = dir_ / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string args;
    int exitCode;
  } cases[] = {
      {"inspect " + fifo, 2},
      {"inspect /dev/zero", 2},
      {"flash --port /dev/ttyVELMORA9 --file " + fifo, 1},
      {"flash --port /dev/ttyVELMORA9 --file /dev/zero", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto result = RunCommand("timeout -s KILL 10 " + Cli() + " " + c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find("not a regular file"), std::string::npos) << result.output;
  }
}

// A file too large for the memory at hand is reported as that, not as
// unreadable. A sparse file and an address-space limit stand in for it.
TEST_F(SafetyTest, AFileTooLargeForMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const std::string big = dir_ / "big.bin";
  ASSERT_EQ(::truncate(samples::WriteFile(big, {0}) ? big.c_str() : "", 3LL << 30), 0);
  const auto result = RunCommand("bash -c 'ulimit -v 1000000; exec " + Cli() + " inspect " + big + "'");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("not enough memory"), std::string::npos) << result.output;
}

// A port that is the tool's own standard input, output or error is its
// terminal: raw mode there would take Ctrl-C away from the user.
TEST_F(SafetyTest, APortThatIsTheToolsOwnTerminalIsRefused) {
  ASSERT_TRUE(samples::WriteFile(firmware_, samples::SamplePlainFirmware()));
  sim::PseudoTerminal pty = sim::OpenPseudoTerminal();
  ASSERT_TRUE(pty.error.empty()) << pty.error;
  for (const char* redirect : {" < ", " 2>/dev/null > "}) {
    SCOPED_TRACE(redirect);
    const std::string command =
        Cli() + " flash --port " + pty.path + " --file " + firmware_ + redirect + pty.path + "; echo exit=$?";
    const auto result = RunCommand("timeout -s KILL 10 sh -c '" + command + "'");
    EXPECT_NE(result.output.find("exit=3"), std::string::npos) << result.output;
  }
  const auto says = RunCommand(Cli() + " flash --port " + pty.path + " --file " + firmware_ + " < " + pty.path);
  EXPECT_NE(says.output.find("the terminal this program itself runs on"), std::string::npos) << says.output;
  ::close(pty.master);
  ::close(pty.slave);
}

// --link replaces a stale link from an earlier run and removes its own at
// exit, but never anything else.
TEST_F(SafetyTest, SimulateReplacesOnlyASymbolicLink) {
  const std::string link = dir_ / "device.pty", file = dir_ / "notes.txt";
  ASSERT_EQ(::symlink("/dev/pts/velmora-gone", link.c_str()), 0);
  testing::BackgroundCommand simulate(Cli() + " simulate --link " + link);
  EXPECT_TRUE(simulate.WaitForOutput("device ready: velmora-cli flash --port " + link));
  simulate.Signal(SIGINT);
  EXPECT_EQ(simulate.Finish().exitCode, 130) << simulate.Output();
  struct stat info {};
  EXPECT_NE(::lstat(link.c_str(), &info), 0) << "its own link is removed at exit";

  ASSERT_TRUE(samples::WriteFile(file, {'k', 'e', 'e', 'p'}));
  const auto refused = RunCommand("timeout -s KILL 10 " + Cli() + " simulate --link " + file);
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_NE(refused.output.find("not a symbolic link"), std::string::npos) << refused.output;
  EXPECT_EQ(ReadAll(file), "keep");
}

}  // namespace
}  // namespace velmora
