// velmora-cli flash on several boards at once, as a production line runs it:
// every board on its own, a summary and exit code that name the failures,
// JSON Lines a script can parse, retries and ports that appear later.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::ReadAll;
using testing::RunCommand;
using testing::Simulator;

class ProductionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samples::WriteFile(firmware_, samples::SampleSealedFirmware()));
    ASSERT_EQ(RunCommand(cli_ + " inspect " + firmware_ + " --image " + dir_ + "/expected").exitCode, 0);
  }
  std::string Flash(const std::string& options) const { return cli_ + " flash --file " + firmware_ + " " + options; }
  std::string Expected() const { return ReadAll(dir_ + "/expected"); }
  // Runs a flash with --json and checks every line as JSON; prints the
  // events' fields that the tests look at, one line per event.
  testing::CommandResult JsonEvents(const std::string& options) const {
    const std::string script =
        "import json,sys\n"
        "for line in sys.stdin:\n"
        "  e = json.loads(line)\n"
        "  assert 'event' in e and 'port' in e, line\n"
        "  if e['event'] == 'summary':\n"
        "    for r in e['results']: print('summary', r['port'], r['result'], r['bytes'], r['attempts'])\n"
        "  elif e['event'] in ('done', 'failed'):\n"
        "    print(e['event'], e['port'], e['bytes'], e.get('reason', ''), e['attempts'])\n"
        "  else:\n"
        "    print(e['event'], e['port'])\n";
    const std::string scriptPath = dir_ + "/events.py";
    std::FILE* out = std::fopen(scriptPath.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const std::string events = dir_ + "/events.jsonl";
    return RunCommand("timeout -s KILL 30 " + Flash("--json " + options) + " >" + events +
                      " 2>/dev/null; code=$?; python3 " + scriptPath + " <" + events + " && exit $code");
  }

  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string firmware_ = dir_ + "/qor.bin";
  const std::string cli_ = VELMORA_CLI_PATH;
};

// One board hanging up mid-way stops neither of the others: both receive the
// image byte for byte, and the summary and exit code name the one that failed.
TEST_F(ProductionTest, ABoardThatFailsLeavesTheOthersByteExact) {
  Simulator first("--out " + dir_ + "/first --resend-every 7");
  Simulator failing("--hangup-after 3");
  Simulator third("--out " + dir_ + "/third --noise --double-ack");
  const auto run = RunCommand("timeout -s KILL 30 " + Flash("--port " + first.Port() + " --port " + failing.Port() +
                                                          " --port " + third.Port()));
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_EQ(first.Finish(), 0) << first.Output();
  EXPECT_EQ(third.Finish(), 0) << third.Output();
  EXPECT_TRUE(ReadAll(dir_ + "/first") == Expected()) << "the image did not arrive byte for byte";
  EXPECT_TRUE(ReadAll(dir_ + "/third") == Expected()) << "the image did not arrive byte for byte";
  // The summary table: one row per port in the order given.
  const auto table = run.output.rfind("\nport ");
  ASSERT_NE(table, std::string::npos) << run.output;
  const std::string rows = run.output.substr(table);
  const auto firstRow = rows.find(first.Port() + " "), failingRow = rows.find(failing.Port() + " ");
  const auto thirdRow = rows.find(third.Port() + " ");
  ASSERT_TRUE(firstRow != std::string::npos && failingRow != std::string::npos && thirdRow != std::string::npos)
      << rows;
  EXPECT_LT(firstRow, failingRow);
  EXPECT_LT(failingRow, thirdRow);
  EXPECT_NE(rows.find("failed: lost", failingRow), std::string::npos) << rows;
  EXPECT_NE(rows.find("done", firstRow), std::string::npos) << rows;
}

TEST_F(ProductionTest, JsonLinesNameEachBoardsResult) {
  Simulator good("--out " + dir_ + "/good");
  Simulator silent("--silent-after 2");
  const auto run = JsonEvents("--timeout 1.5 --port " + silent.Port() + " --port " + good.Port());
  EXPECT_EQ(run.exitCode, 4) << run.output;  // the first failed port's code
  EXPECT_NE(run.output.find("start " + good.Port()), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("done " + good.Port() + " 73437  1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("failed " + silent.Port() + " 256 no-progress 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("summary " + silent.Port() + " no-progress 256 1\nsummary " + good.Port() + " ok 73437 1"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(ReadAll(dir_ + "/good") == Expected()) << "the image did not arrive byte for byte";
}

// A retry is a new download, as STOP then START is: the device, silent in its
// first transfer only, receives the whole image on the second.
TEST_F(ProductionTest, RetriesStartAFailedBoardAgain) {
  Simulator device("--serve --faults-once --silent-after 2 --out " + dir_ + "/received");
  const auto run = JsonEvents("--timeout 1.5 --retries 2 --port " + device.Port());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("done " + device.Port() + " 73437  2"), std::string::npos) << run.output;
  device.Interrupt();
  device.Finish();
  EXPECT_TRUE(ReadAll(dir_ + "/received") == Expected()) << "the image did not arrive byte for byte";
}

// --wait: a board plugged in after the run started is flashed once its port appears.
TEST_F(ProductionTest, WaitFlashesAPortThatAppearsLater) {
  const std::string link = dir_ + "/later.pty";
  std::FILE* flash = ::popen(("timeout -s KILL 30 " + Flash("--wait --port " + link) + " 2>&1").c_str(), "r");
  ASSERT_NE(flash, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, flash), nullptr);  // the header: the run waits now
  Simulator device("--link " + link + " --out " + dir_ + "/received");
  std::string output = line;
  while (std::fgets(line, sizeof line, flash)) output += line;
  EXPECT_EQ(::pclose(flash), 0) << output;
  EXPECT_NE(output.find(link + ": done:"), std::string::npos) << output;
  EXPECT_EQ(device.Finish(), 0);
  EXPECT_TRUE(ReadAll(dir_ + "/received") == Expected()) << "the image did not arrive byte for byte";
}

// --station works a socket through by hand: each board plugged in is
// flashed, a line says when it may be unplugged and when the next is awaited,
// and Ctrl-C ends the run with the summary.
TEST_F(ProductionTest, StationFlashesEachBoardAsItIsPluggedIn) {
  const std::string link = dir_ + "/socket.pty";
  // timeout passes Ctrl-C on to the station, and ends a station that hangs.
  std::FILE* station =
      ::popen(("echo $$; exec timeout -s KILL 60 " + Flash("--station --port " + link) + " 2>&1").c_str(), "r");
  ASSERT_NE(station, nullptr);
  std::string output;
  const auto readUntil = [&](const std::string& text) {
    char line[512];
    while (std::fgets(line, sizeof line, station)) {
      output += line;
      if (std::strstr(line, text.c_str())) return true;
    }
    return false;
  };
  char pidLine[32] = {};
  ASSERT_NE(std::fgets(pidLine, sizeof pidLine, station), nullptr);
  const pid_t pid = static_cast<pid_t>(std::atol(pidLine));
  for (const char* board : {"one", "two"}) {
    SCOPED_TRACE(board);
    Simulator device("--link " + link + " --out " + dir_ + "/" + board);
    ASSERT_TRUE(readUntil(link + ": done:")) << output;
    EXPECT_EQ(device.Finish(), 0);  // it lets go of the socket: the board is unplugged
    ASSERT_TRUE(readUntil("waiting for the next board")) << output;
    EXPECT_TRUE(ReadAll(dir_ + "/" + board) == Expected()) << "the image did not arrive byte for byte";
  }
  ::kill(pid, SIGINT);
  readUntil("\n\n");  // the rest
  const int status = ::pclose(station);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  const auto table = output.rfind("\nport ");
  ASSERT_NE(table, std::string::npos) << output;
  const std::string rows = output.substr(table);
  const auto first = rows.find(link + "  done");
  EXPECT_NE(first, std::string::npos) << rows;
  EXPECT_NE(rows.find(link + "  done", first + 1), std::string::npos) << rows;
}

}  // namespace
}  // namespace velmora
