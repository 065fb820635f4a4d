// velmora-cli flash on several boards at once, as a production line runs it:
// every board on its own, a summary and exit code that name the failures,
// JSON Lines a script can parse, retries and ports that appear later.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>
#include <string>

#include "tests/support/background_command.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_file.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::DeliveredExactly;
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
  EXPECT_TRUE(DeliveredExactly(dir_ + "/first", Expected()));
  EXPECT_TRUE(DeliveredExactly(dir_ + "/third", Expected()));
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
  EXPECT_TRUE(DeliveredExactly(dir_ + "/good", Expected()));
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
  EXPECT_TRUE(DeliveredExactly(dir_ + "/received", Expected()));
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
  EXPECT_TRUE(DeliveredExactly(dir_ + "/received", Expected()));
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
    EXPECT_TRUE(DeliveredExactly(dir_ + "/" + board, Expected()));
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

// A board replaced between two looks of the station (a new device node
// where the last one was, never absent) is a new board and is flashed.
TEST_F(ProductionTest, StationFlashesABoardSwappedFasterThanATick) {
  const std::string link = dir_ + "/socket.pty";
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
  {
    // The first board stays plugged in after its download (it serves on)...
    Simulator first("--serve --link " + link + " --out " + dir_ + "/one");
    ASSERT_TRUE(readUntil(link + ": done:")) << output;
    // ...until the second takes its place at once: the link now names another pseudo-terminal.
    Simulator second("--link " + link + " --out " + dir_ + "/two");
    first.Interrupt();
    first.Finish();
    ASSERT_TRUE(readUntil(link + ": done:")) << output;
    EXPECT_EQ(second.Finish(), 0) << second.Output();
  }
  EXPECT_NE(output.find("a new board in place of the last one"), std::string::npos) << output;
  EXPECT_TRUE(DeliveredExactly(dir_ + "/two", Expected()));
  ::kill(pid, SIGINT);
  readUntil("\n\n");
  ::pclose(station);
}

// One board under two names would be flashed twice and reported done twice:
// it is a usage error that shows both names.
TEST_F(ProductionTest, OneBoardUnderTwoNamesIsRefused) {
  Simulator device("");
  ASSERT_FALSE(device.Port().empty());
  const std::string link = dir_ + "/link", linkToLink = dir_ + "/link-to-link";
  ASSERT_EQ(::symlink(device.Port().c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(link.c_str(), linkToLink.c_str()), 0);
  const struct {
    std::string first, second;
  } cases[] = {
      {device.Port(), link},
      {link, linkToLink},
      {"rfc2217://Board-Server:4001", "tcp://board-server:04001"},
  };
  for (const auto& c : cases) {
    const auto run = RunCommand("timeout -s KILL 10 " + Flash("--retries 3 --port " + c.first + " --port " + c.second));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.first + " and " + c.second + " name the same board"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("done"), std::string::npos) << run.output;
  }
}

// The port list is read like the firmware file: a regular file of bounded
// size, never a FIFO or a device that blocks or never ends.
TEST_F(ProductionTest, APortListIsARegularTextFile) {
  const std::string fifo = dir_ + "/fifo", bom = dir_ + "/bom.txt", nul = dir_ + "/nul.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::FILE* out = std::fopen(bom.c_str(), "w");
  std::fputs("\xEF\xBB\xBF/dev/ttyVELMORA9\n", out);
  std::fclose(out);
  out = std::fopen(nul.c_str(), "w");
  std::fwrite("/dev/ttyVELMORA9\n/dev/tty\0S0\n", 1, 29, out);
  std::fclose(out);
  const struct {
    std::string options;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--ports-from " + fifo, 2, "it is not a regular file"},
      {"--ports-from /dev/zero", 2, "it is not a regular file"},
      {"--ports-from " + dir_, 2, "it is a folder"},
      {"--ports-from " + nul, 2, "line 2 holds a NUL byte"},
      {"--ports-from " + bom, 3, "cannot open /dev/ttyVELMORA9:"},  // the byte-order mark is not part of the name
      {"--port tcp://127.0.0.1:65536", 2, "PORT from 1 to 65535"},
      {"--port rfc2217://127.0.0.1", 2, "HOST:PORT"},
      {"--station --port rfc2217://127.0.0.1:4001", 2, "flash it without --station"},
  };
  for (const auto& c : cases) {
    const auto run = RunCommand("timeout -s KILL 10 " + Flash(c.options));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.options << "\n" << run.output;
  }
}

// JSON Lines stay valid UTF-8 whatever bytes a port's name holds.
TEST_F(ProductionTest, JsonIsValidUtf8WhateverThePortIsCalled) {
  Simulator device("--out " + dir_ + "/received");
  const std::string link = dir_ + "/board-\xff\xfe-\xc3\xa9";
  ASSERT_EQ(::symlink(device.Port().c_str(), link.c_str()), 0);
  const std::string check = dir_ + "/strict.py";
  std::FILE* out = std::fopen(check.c_str(), "w");
  std::fputs("import json,sys\n"
             "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
             "  e = json.loads(line)\n"
             "  print(e['event'], e['port'] if e['port'] else '')\n",
             out);
  std::fclose(out);
  const auto run = RunCommand("timeout -s KILL 30 " + Flash("--json --port '" + link + "'") +
                              " 2>/dev/null | python3 " + check);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("done " + dir_ + "/board-\xef\xbf\xbd\xef\xbf\xbd-\xc3\xa9"), std::string::npos)
      << run.output;
}

// Ctrl-C while --wait waits for a port ends the run with that port failed,
// as every other board's end is reported.
TEST_F(ProductionTest, AStopWhileWaitingReportsThePortAsFailed) {
  const std::string port = dir_ + "/never.pty";
  // Ctrl-C once the run has said what it flashes to, so it comes while the run waits.
  testing::BackgroundCommand waiting(Flash("--json --wait --port " + port));
  ASSERT_TRUE(waiting.WaitForOutput("flashing "));
  waiting.Signal(SIGINT);
  const auto run = waiting.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.output;
  EXPECT_NE(run.output.find("{\"schema\":1,\"event\":\"failed\",\"port\":\"" + port + "\""), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\"reason\":\"interrupted\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("interrupted (Ctrl-C) while waiting for " + port + " to appear"), std::string::npos)
      << run.output;
}

// Which firmware went onto a board: the file's SHA-256 (as sha256sum says)
// in inspect, in the run's first line and in every start event, which also
// carries the schema.
TEST_F(ProductionTest, TheFirmwareIdentityIsInInspectTheHeaderAndEveryStartEvent) {
  const std::string sum = RunCommand("sha256sum " + firmware_ + " | cut -c1-64").output.substr(0, 64);
  EXPECT_NE(RunCommand(cli_ + " inspect " + firmware_).output.find("sha256:          " + sum), std::string::npos);
  Simulator device("");
  char path[PATH_MAX];
  ASSERT_NE(::realpath(device.Port().c_str(), path), nullptr);
  const auto run = RunCommand("timeout -s KILL 30 " + Flash("--json --port " + device.Port()) + " 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("(73437 bytes; sha256 " + sum + ", check value 0x"), std::string::npos) << run.output;
  const std::string start = run.output.substr(run.output.find("{\"schema\":1,\"event\":\"start\""));
  // Its name is the file's, without the folder it was given with; the path is beside it.
  const std::string name = firmware_.substr(firmware_.rfind('/') + 1);
  EXPECT_NE(start.find("\"firmware\":{\"name\":\"" + name + "\",\"path\":\"" + firmware_ + "\",\"size\":"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("\"sha256\":\"" + sum + "\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"form\":\"sealed\""), std::string::npos) << start;
  // The port's identity beside it: the device behind the name (a pty has no USB adapter).
  EXPECT_NE(start.find("\"device\":\"" + std::string(path) + "\",\"usb\":null}"), std::string::npos) << start;
}

// The production record: every attempt that ended is one line that parses,
// naming the firmware by the SHA-256 sha256sum gives, the attempt, the
// result and whether the attempt decided the board; a record that cannot be
// opened stops the run before any port is.
TEST_F(ProductionTest, TheRecordKeepsEveryAttemptOfEveryBoard) {
  const std::string log = dir_ + "/record.jsonl";
  const std::string sum = RunCommand("sha256sum " + firmware_ + " | cut -c1-64").output.substr(0, 64);
  Simulator good("--out " + dir_ + "/good");
  Simulator retried("--serve --faults-once --silent-after 2 --out " + dir_ + "/retried");
  Simulator failing("--hangup-after 3");
  const auto run = RunCommand("timeout -s KILL 60 " + Flash("--timeout 1 --retries 1 --log " + log +
                                                          " --station-name 'line 3' --operator ann --port " +
                                                          good.Port() + " --port " + retried.Port() + " --port " +
                                                          failing.Port()));
  EXPECT_EQ(run.exitCode, 3) << run.output;
  const std::string script = dir_ + "/records.py";
  std::FILE* out = std::fopen(script.c_str(), "w");
  std::fputs("import json,sys\n"
             "for line in open(sys.argv[1], encoding='utf-8'):\n"
             "  r = json.loads(line)\n"
             "  assert r['schema'] == 1 and r['time'].endswith('Z') and r['station'] == 'line 3', r\n"
             "  assert r['operator'] == 'ann' and r['velmora'] and r['device'], r\n"
             "  print(r['port'], r['attempt'], r['result'], r['firmware']['sha256'], r['final'])\n",
             out);
  std::fclose(out);
  const auto records = RunCommand("python3 " + script + " " + log);
  EXPECT_EQ(records.exitCode, 0) << records.output;
  // "final": the attempt that decided its board; the retried one did not.
  for (const std::string& line : {good.Port() + " 1 ok " + sum + " True", retried.Port() + " 1 no-progress " + sum + " False",
                                  retried.Port() + " 2 ok " + sum + " True", failing.Port() + " 1 lost " + sum + " True"}) {
    EXPECT_NE(records.output.find(line + "\n"), std::string::npos) << line << "\n" << records.output;
  }
  EXPECT_EQ(std::count(records.output.begin(), records.output.end(), '\n'), 4) << records.output;
  retried.Interrupt();

  Simulator untouched("--silent-after 0");
  const auto unwritable = RunCommand(Flash("--log " + dir_ + "/no/such/folder/record.jsonl --port " + untouched.Port()));
  EXPECT_EQ(unwritable.exitCode, 2) << unwritable.output;
  EXPECT_NE(unwritable.output.find("cannot open " + dir_ + "/no/such/folder/record.jsonl for appending"),
            std::string::npos) << unwritable.output;
  EXPECT_EQ(unwritable.output.find("progress"), std::string::npos) << "no port was opened";
}

// What cannot hold the record, and record fields longer than log summary
// reads, stop the run with one line before any port is opened: a FIFO
// (which would block the open), devices (which swallow the records, or are
// the board's own port), and the files the run reads.
TEST_F(ProductionTest, ARecordThatCannotBeKeptIsRefusedBeforeAnyPort) {
  Simulator untouched("--silent-after 0");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string ports = dir_ + "/ports.txt", config = dir_ + "/station.toml";
  std::FILE* out = std::fopen(ports.c_str(), "w");
  std::fprintf(out, "%s\n", untouched.Port().c_str());
  std::fclose(out);
  std::fclose(std::fopen(config.c_str(), "w"));
  ASSERT_EQ(::link(firmware_.c_str(), (dir_ + "/same-as-qor.bin").c_str()), 0);
  const std::string sum = RunCommand("sha256sum <" + firmware_).output;
  const std::string longest(1024, 'x');
  const struct {
    std::string options, says;
  } cases[] = {
      {"--log " + fifo, fifo + " is a FIFO, not a regular file"},
      {"--log /dev/null", "/dev/null is a device, not a regular file"},
      {"--log /dev/full", "/dev/full is a device, not a regular file"},
      {"--log " + untouched.Port(), untouched.Port() + " is a device, not a regular file"},
      {"--log " + dir_, dir_ + " is a folder, not a regular file"},
      {"--log " + firmware_, firmware_ + " is the firmware file"},
      {"--log " + dir_ + "/same-as-qor.bin", "same-as-qor.bin is the firmware file (" + firmware_ + ")"},
      {"--log " + ports + " --ports-from " + ports, ports + " is the port list"},
      {"--log " + config + " --config " + config, config + " is a configuration file"},
      {"--log " + dir_ + "/r.jsonl --label " + longest + "x", "--label is 1025 bytes long; the record keeps 1024 bytes"},
      {"--operator " + longest + "xy", "--operator is 1026 bytes long; the record keeps 1024 bytes"},
      {"--station-name " + longest + longest, "--station-name is 2048 bytes long; the record keeps 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string port = c.options.find("--ports-from") == std::string::npos ? " --port " + untouched.Port() : "";
    const std::string modemLog = dir_ + "/modem.log";
    std::remove(modemLog.c_str());
    const auto run = RunCommand("timeout -s KILL 10 env VELMORA_MODEM_LOG=" + modemLog + " LD_PRELOAD=" +
                                VELMORA_MODEM_SHIM_PATH + " ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0 " +
                                Flash(c.options + port) + " </dev/null");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_FALSE(std::ifstream(modemLog)) << "a port was opened and set up";
  }
  EXPECT_EQ(RunCommand("sha256sum <" + firmware_).output, sum) << "the firmware was written to";
  EXPECT_FALSE(std::ifstream(dir_ + "/r.jsonl")) << "the record was opened before its fields were checked";
}

// The record's file removed (or its folder) after the run opened it: the
// board is flashed but fails as "record", since its record reaches no one.
TEST_F(ProductionTest, ALogRemovedDuringTheRunFailsTheBoard) {
  const std::string folder = dir_ + "/records", log = folder + "/line3.jsonl";
  for (const std::string& removed : {"rm " + log, "rm -r " + folder}) {
    SCOPED_TRACE(removed);
    ASSERT_EQ(RunCommand("mkdir -p " + folder).exitCode, 0);
    Simulator board("--out " + dir_ + "/received");
    const auto run = RunCommand("timeout -s KILL 30 " + Flash("--json --log " + log + " --port " + board.Port() +
                                                            " --before-each '" + removed + "'") + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_EQ(board.Finish(), 0) << board.Output();
    EXPECT_NE(run.output.find("\"reason\":\"record\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("flashed, but could not record it: cannot write to " + log +
                              ": it was removed (or its folder was) during the run"),
              std::string::npos) << run.output;
  }
}

// Two runs appending to one record at once leave whole lines only.
TEST_F(ProductionTest, RunsAppendingToOneRecordAtOnceLeaveWholeLines) {
  const std::string log = dir_ + "/shared.jsonl";
  std::vector<std::unique_ptr<Simulator>> devices;
  std::string commands;
  for (int run = 0; run < 2; ++run) {
    std::string ports;
    for (int board = 0; board < 4; ++board) {
      devices.push_back(std::make_unique<Simulator>(""));
      ports += " --port " + devices.back()->Port();
    }
    commands += "(timeout -s KILL 60 " + Flash("--log " + log + ports) + " >/dev/null 2>&1) & ";
  }
  EXPECT_EQ(RunCommand(commands + "wait").exitCode, 0);
  const auto check = RunCommand("python3 -c \"import json,sys\nn=0\nfor l in open(sys.argv[1]): json.loads(l); n+=1\n"
                                "print(n)\" " + log);
  EXPECT_EQ(check.output, "8\n") << check.output;
}

// The command before each attempt sees the board in its environment; one
// that fails or runs too long fails that attempt (reason hook) with what it
// said, and the record keeps it. One that leaves a background process
// holding its output passes at once, with a remark; a huge command is
// repeated only in part.
TEST_F(ProductionTest, TheCommandBeforeEachAttemptGatesIt) {
  Simulator good("--out " + dir_ + "/good");
  char device[PATH_MAX];
  ASSERT_NE(::realpath(good.Port().c_str(), device), nullptr);
  const std::string seen = dir_ + "/seen";
  const auto passed = RunCommand("timeout -s KILL 30 " +
                                 Flash("--port " + good.Port() + " --before-each 'echo \"$VELMORA_PORT $VELMORA_DEVICE " +
                                       "$VELMORA_ATTEMPT [$VELMORA_USB_SERIAL]\" >" + seen + "'") + " 2>&1");
  EXPECT_EQ(passed.exitCode, 0) << passed.output;
  EXPECT_EQ(good.Finish(), 0) << good.Output();
  EXPECT_EQ(ReadAll(seen), good.Port() + " " + device + " 1 []\n");

  Simulator another("--out " + dir_ + "/another");
  const auto leftOpen = RunCommand("timeout -s KILL 30 " +
                                   Flash("--hook-timeout 20 --port " + another.Port() +
                                         " --before-each 'sleep 5 & echo powered'") + " 2>&1");
  EXPECT_EQ(leftOpen.exitCode, 0) << leftOpen.output;
  EXPECT_NE(leftOpen.output.find("(sleep 5 & echo powered) exited, but something it started kept its output open"),
            std::string::npos) << leftOpen.output;
  EXPECT_EQ(another.Finish(), 0) << another.Output();

  struct Case {
    std::string hook;
    const char* said;  // in the failed event's message
  } cases[] = {
      {"echo hub port 3 did not answer >&2; exit 7", "failed with exit code 7; it said: hub port 3 did not answer"},
      // --hook-timeout (below) is long enough for the shell to say its word first on a loaded machine.
      {"echo powering; sleep 30", "took longer than 2 s and was ended; it said: powering"},
      {"echo out of power; exit 7 #" + std::string(100000, 'x'),
       "xxx...) failed with exit code 7; it said: out of power"},
  };
  for (const Case& c : cases) {
    Simulator untouched("--silent-after 0");
    const std::string log = dir_ + "/hook.jsonl";
    std::remove(log.c_str());
    const auto run = RunCommand("timeout -s KILL 30 " +
                                Flash("--json --retries 1 --hook-timeout 2 --log " + log + " --port " +
                                      untouched.Port() + " --before-each '" + c.hook + "'") + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 3) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("\"event\":\"failed\""), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("\"reason\":\"hook\""), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output.substr(0, 2000);
    EXPECT_NE(run.output.find("\"event\":\"failed\",\"port\":\"" + untouched.Port() + "\",\"bytes\":0,"),
              std::string::npos) << run.output.substr(0, 2000);
    EXPECT_LT(run.output.size(), 8000u) << "every message repeats the command in part only";
    const std::string record = ReadAll(log);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record.substr(0, 2000);  // both attempts
    EXPECT_NE(record.find("\"result\":\"hook\""), std::string::npos) << record.substr(0, 2000);
    EXPECT_NE(record.find(c.said), std::string::npos) << record.substr(0, 2000);
  }
}

// Ctrl-C while the command before an attempt runs ends the run and the
// command with everything it started.
TEST_F(ProductionTest, AStopEndsARunningCommandBeforeTheAttempt) {
  Simulator untouched("--silent-after 0");
  const std::string pidFile = dir_ + "/sleeper";
  testing::BackgroundCommand flash(Flash("--port " + untouched.Port() + " --before-each 'sleep 600 & echo $! >" +
                                         pidFile + ".new; mv " + pidFile + ".new " + pidFile + "; wait'"));
  // Ctrl-C once the command runs: it has said which process it started.
  ASSERT_TRUE(testing::WaitForFileText(pidFile, "\n"));
  flash.Signal(SIGINT);
  const auto run = flash.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.output;
  const std::string pid = ReadAll(pidFile);
  ASSERT_FALSE(pid.empty());
  // Killed, it ends once the machine gets to run it (a zombie until this
  // container's init reaps it); left alone it would outlast the bound.
  const pid_t sleeper = std::stoi(pid);
  if (const int ended = static_cast<int>(::syscall(SYS_pidfd_open, sleeper, 0)); ended >= 0) {
    pollfd exited{ended, POLLIN, 0};
    ::poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(testing::kFailSafe).count()));
    ::close(ended);
  }
  const std::string stat = ReadAll("/proc/" + std::to_string(sleeper) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << "the command's sleep still runs: " << stat;
  if (!stat.empty() && stat.find(") Z ") == std::string::npos) ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace velmora
