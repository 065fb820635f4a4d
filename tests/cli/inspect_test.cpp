// velmora-cli inspect as a person runs it: output, exit codes and --image.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::RunCommand;

// Runs the real command on files built in a temporary directory and checks its exit code, its text
// and the image it writes. Each test gets its own fixture, so the fixed file names cannot clash
// between tests.
class InspectTest : public ::testing::Test {
 protected:
  std::string Cli() const { return VELMORA_CLI_PATH; }
  testing::TempDir temp_;
  // Must stay declared after temp_: members are initialised in declaration order, and this one
  // reads temp_.Path().
  const std::string dir_ = temp_.Path();
};

TEST_F(InspectTest, ShowsTheImageAndWritesItsExactBytes) {
  const std::string file = dir_ + "/qor.bin", image = dir_ + "/image.bin";
  ASSERT_TRUE(samples::WriteFile(file, samples::SampleSealedFirmware()));
  const auto result = RunCommand(Cli() + " inspect " + file + " --image " + image);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("sealed (DAT)"), std::string::npos);
  EXPECT_NE(result.output.find("[GMT=0]:01-03-2024 00:00:00--01-03-2024 19:59:00"), std::string::npos);
  EXPECT_NE(result.output.find("Algo2:           position 67256, length 4096"), std::string::npos);
  EXPECT_NE(result.output.find("transfer length: 73437 bytes"), std::string::npos);
  EXPECT_EQ(result.output.find("error not a qor bin"), std::string::npos) << "debug lines only with --verbose";

  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test on a wrong size, since substr(24, 3) below throws when the string is shorter
  // than 24 bytes.
  ASSERT_EQ(bytes.size(), 73437u);
  // The explicit length 4 is needed because the first byte is zero, which would otherwise end the
  // literal and leave an empty string.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\xCA\x0B\x20", 4));
  EXPECT_EQ(bytes.substr(24, 3), "DAT");

  // The debug line gives the length in hexadecimal: 1000 here is the 4096 of the Algo2 line above.
  EXPECT_NE(RunCommand(Cli() + " inspect --verbose " + file).output.find("error not a qor bin\niAlgo2Len = 1000\n"),
            std::string::npos);
}

TEST_F(InspectTest, ExitCodesTellRejectedFromUnopenableAndMisused) {
  const std::string junk = dir_ + "/junk.bin";
  // Opens and reads normally, so exit code 1 comes from the content; a missing file gives 2.
  ASSERT_TRUE(samples::WriteFile(junk, std::vector<std::uint8_t>(200, 0x11)));
  const struct {
    std::string args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"inspect " + junk, 1, "Invalid qor.bin!"},
      {"inspect " + dir_ + "/missing.bin", 2, "No such file or directory"},
      {"inspect", 2, "usage:"},
      {"inspect " + junk + " --bogus", 2, "--bogus"},
      {"frobnicate", 2, "unknown command"},
  };
  for (const auto& c : cases) {
    const auto result = RunCommand(Cli() + " " + c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.args << "\n" << result.output;
  }
}

}  // namespace
}  // namespace velmora
