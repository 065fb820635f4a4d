// velmora-cli log summary on files collected from elsewhere, as a person or a
// script runs it: bounded output for many bad lines, a record with fields of
// the wrong kind, an output that cannot be written, --since refused when it
// is not a time, and text for a person shown with its control characters
// escaped (log summary and config alike).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using testing::RunCommand;

std::string Record(const std::string& time, const std::string& station, const std::string& extra = "") {
  return "{\"schema\":1,\"time\":\"" + time + "\",\"station\":\"" + station +
         "\",\"port\":\"/dev/ttyUSB0\",\"firmware\":{\"name\":\"qor.bin\",\"sha256\":\"0123456789abcdef\"}," +
         "\"attempt\":1,\"result\":\"ok\"" + extra + "}\n";
}

class LogSummaryTest : public ::testing::Test {
 protected:
  std::string Log(const std::string& text) {
    const std::string path = temp_ / "record.jsonl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Cli(const std::string& arguments) { return std::string(VELMORA_CLI_PATH) + " " + arguments; }
  static long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

  testing::TempDir temp_;
};

// 40,000 bad lines: each counted, 20 named, one line for the rest.
TEST_F(LogSummaryTest, ManyBadLinesPrintABoundedReport) {
  std::string text = Record("2026-12-15T08:00:00.000Z", "line 1");
  for (int i = 0; i < 40000; ++i) text += "x\n";
  const std::string log = Log(text);
  const auto errors = RunCommand("(" + Cli("log summary " + log + " 2>&1 >/dev/null") + ")");
  EXPECT_EQ(errors.exitCode, 1);
  EXPECT_EQ(Lines(errors.output), 21) << errors.output.substr(0, 2000);
  EXPECT_NE(errors.output.find(log + ": line 2: not a record\n"), std::string::npos);
  EXPECT_NE(errors.output.find(log + ": line 21: not a record\n" + "velmora-cli: " + log +
                               ": and 39980 more lines that are not records\n"),
            std::string::npos)
      << errors.output.substr(0, 2000);
  const auto totals = RunCommand(Cli("log summary " + log + " 2>/dev/null"));
  EXPECT_NE(totals.output.find("1 board in " + log + " (1 record)\n"), std::string::npos) << totals.output;
}

// Fields of the wrong kind: named like a line that does not parse, never an abort.
TEST_F(LogSummaryTest, WrongKindsAreNamedNotFatal) {
  const struct {
    std::string extra, problem;
  } cases[] = {
      {",\"firmware\":null", "firmware is null, not an object"},
      {",\"firmware\":5", "firmware is 5, not an object"},
      {",\"firmware\":\"qor.bin\"", "firmware is text, not an object"},
      {",\"firmware\":[1]", "firmware is a list, not an object"},
      {",\"attempt\":\"1\"", "attempt is text, not a whole number"},
  };
  for (const auto& c : cases) {
    const std::string log =
        Log(Record("2026-12-15T08:00:00.000Z", "a", c.extra) + Record("2026-12-15T09:00:00.000Z", "b"));
    const auto run = RunCommand(Cli("log summary " + log));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(log + ": line 1: not a record (" + c.problem + ")\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 board in"), std::string::npos) << run.output;
  }
}

// A summary that cannot be written all the way is a failure, not exit 0.
TEST_F(LogSummaryTest, AnOutputThatCannotBeWrittenFails) {
  if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string text;
  for (int i = 0; i < 2000; ++i) text += Record("2026-12-15T08:00:00.000Z", "line " + std::to_string(i));
  const std::string log = Log(text);
  for (const char* options : {"--csv", ""}) {
    const auto run = RunCommand("(" + Cli("log summary " + log + " " + options + " >/dev/full") + ")");
    EXPECT_EQ(run.exitCode, 2) << options << ": " << run.output;
    EXPECT_NE(run.output.find("velmora-cli: log: cannot write the summary to standard output (No space left on device)"),
              std::string::npos)
        << run.output;
  }
}

TEST_F(LogSummaryTest, SinceMustBeATime) {
  const std::string log =
      Log(Record("2026-12-17T08:00:00.000Z", "early") + Record("2026-12-17T14:00:00.000Z", "late"));
  const struct {
    std::string since;
    int exitCode;
    std::string said;
  } cases[] = {
      {"'2026-12-17 13:00'", 0, "1 board in " + log + " since 2026-12-17T13:00:00Z (1 record)\n"},
      {"2026-12-17T15:00+01:00", 0, "1 board in " + log + " since 2026-12-17T14:00:00Z (1 record)\n"},
      {"2026-12-17", 0, "2 boards in " + log + " since 2026-12-17T00:00:00Z (2 records)\n"},
      {"garbage", 2, "velmora-cli: log: --since \"garbage\" is not a date or time"},
      {"2026-12-17T13:00+25:00", 2, "is not a date or time"},
      {"2026-12", 2, "is not a date or time"},
      {"''", 2, "is not a date or time"},
  };
  for (const auto& c : cases) {
    const auto run = RunCommand(Cli("log summary " + log + " --since " + c.since));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.since << ": " << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.since << ": " << run.output;
  }
}

// Escape sequences and line breaks in a record or a setting reach the
// terminal as text it shows.
TEST_F(LogSummaryTest, TextForAPersonShowsControlCharactersEscaped) {
  const std::string log = Log(Record("2026-12-15T08:00:00.000Z", "\\u001b[2J\\u001b]0;owned\\u0007line\\n3"));
  const auto summary = RunCommand(Cli("log summary " + log));
  EXPECT_EQ(summary.exitCode, 0) << summary.output;
  EXPECT_NE(summary.output.find("  \\x1b[2J\\x1b]0;owned\\x07line\\n3 "), std::string::npos) << summary.output;
  EXPECT_EQ(summary.output.find('\x1b'), std::string::npos) << summary.output;

  const auto config =
      RunCommand("cd " + temp_.Path() + " && HOME=" + temp_.Path() + " " +
                 Cli("config --label \"$(printf 'a\\033[2Jb\\nc')\" --station-name \"$(printf '\\302\\233x')\""));
  EXPECT_EQ(config.exitCode, 0) << config.output;
  EXPECT_NE(config.output.find("a\\x1b[2Jb\\nc"), std::string::npos) << config.output;
  EXPECT_NE(config.output.find("\\u009bx"), std::string::npos) << config.output;
  EXPECT_EQ(config.output.find('\x1b'), std::string::npos) << config.output;
}

}  // namespace
}  // namespace velmora
