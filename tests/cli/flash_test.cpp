// velmora-cli flash against velmora-cli simulate over a pseudo-terminal, as a
// person runs them: the image arrives byte for byte, and every failure gives
// its exit code and one clear line.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::RunCommand;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// velmora-cli simulate in the background; the first line it prints is its port.
class Simulator {
 public:
  explicit Simulator(const std::string& options) {
    pipe_ = ::popen((std::string("exec ") + VELMORA_CLI_PATH + " simulate " + options + " 2>/dev/null").c_str(), "r");
    char line[256] = {};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) port_ = std::string(line, std::strcspn(line, "\n"));
  }
  ~Simulator() { Finish(); }
  const std::string& Port() const { return port_; }
  // Waits for the simulator to end; its exit code and the rest of its output.
  int Finish() {
    if (!pipe_) return exitCode_;
    char chunk[512];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe_)) > 0) output_.append(chunk, got);
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }
  const std::string& Output() const { return output_; }

 private:
  std::FILE* pipe_ = nullptr;
  std::string port_, output_;
  int exitCode_ = -1;
};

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
    EXPECT_EQ(ReadAll(received), ReadAll(expected));
  }
}

TEST_F(FlashTest, DeviceFaultsEndWithTheirExitCodesAndTheLineReleased) {
  const std::string firmware = Firmware(samples::SampleSealedFirmware());
  const struct {
    const char* name;
    const char* simulate;
    const char* flashOptions;
    int exitCode;
    const char* says;
  } cases[] = {
      {"silent device with a time-out", "--silent-after 3", "--timeout 0.3", 4, "no answer from the device"},
      {"device hangs up", "--hangup-after 3", "", 3, "vanished or hung up"},
      {"Ctrl-C during a transfer", "--silent-after 3", "", 130, "interrupted: download stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator device(c.simulate);
    ASSERT_FALSE(device.Port().empty());
    const std::string flash = Cli() + " flash --port " + device.Port() + " --file " + firmware + " " + c.flashOptions;
    const bool interrupt = c.exitCode == 130;
    const auto result = RunCommand(interrupt ? "timeout --preserve-status -s INT 0.5 " + flash : flash);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    device.Finish();  // it ends once the host has let go of the line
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
  };
  for (const auto& c : cases) {
    const auto result = RunCommand(Cli() + " flash " + c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.args << "\n" << result.output;
  }
}

TEST_F(FlashTest, APortHeldByAnotherProgramIsBusy) {
  const std::string firmware = Firmware(samples::SamplePlainFirmware());
  const std::string copy = dir_ + "/copy.bin";  // the first flash holds its firmware file too
  ASSERT_TRUE(samples::WriteFile(copy, samples::SamplePlainFirmware()));
  Simulator device("--silent-after 1");
  ASSERT_FALSE(device.Port().empty());
  // The first flash holds the port while the device stays silent; a second one is refused.
  std::FILE* first = ::popen((Cli() + " flash --port " + device.Port() + " --file " + firmware +
                              " --timeout 0.5 2>&1").c_str(), "r");
  ASSERT_NE(first, nullptr);
  char line[512];
  bool holding = false;  // the first flash prints this line once it holds the port
  while (!holding && std::fgets(line, sizeof line, first)) holding = std::strstr(line, "flashing ") != nullptr;
  ASSERT_TRUE(holding);
  const auto second = RunCommand(Cli() + " flash --port " + device.Port() + " --file " + copy);
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_NE(second.output.find("in use by another program"), std::string::npos) << second.output;
  ::pclose(first);
}

}  // namespace
}  // namespace velmora
