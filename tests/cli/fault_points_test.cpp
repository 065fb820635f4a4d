// Fault points: every platform call that can fail is made to fail on
// purpose, one point at a time, in the command that reaches it; each run
// must then end soundly: never done without the whole image on the device,
// one record per ended attempt with the last one final, and the failure said
// once. The walk goes by the registry's own list, so a point added without a
// way to reach it fails here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/fault_points.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::ReadAll;
using testing::RunCommand;
using testing::Simulator;

// The registry itself, in this process: a point fires on the passes it is
// armed for and no other, sets the real call's errno, and is quiet again
// once its arm goes; a pass from an exempt thread neither counts nor fires.
TEST(FaultPointRegistryTest, FiresOnTheArmedPassesOnly) {
  const struct {
    const char* name;
    long nth, times;
    const char* fires;  // of six passes: 'x' fires, '.' not
  } cases[] = {
      {"the first pass", 1, 1, "x....."},
      {"the third pass", 3, 1, "..x..."},
      {"two passes from the second", 2, 2, ".xx..."},
      {"every pass from the fourth", 4, -1, "...xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    {
      const ArmedFault armed(FaultPoint::kRecordWrite, c.nth, c.times);
      for (int pass = 0; pass < 6; ++pass) {
        errno = 0;
        const bool fired = InjectFault(FaultPoint::kRecordWrite);
        seen += fired ? 'x' : '.';
        if (fired) {
          EXPECT_EQ(errno, ENOSPC);
        }
      }
      EXPECT_EQ(armed.Fired(), static_cast<long>(std::count(seen.begin(), seen.end(), 'x')));
      EXPECT_FALSE(InjectFault(FaultPoint::kRecordFsync)) << "another point fired";
    }
    EXPECT_EQ(seen, c.fires);
    EXPECT_FALSE(InjectFault(FaultPoint::kRecordWrite)) << "fired after its arm went";
  }
  const FaultWatch watch;
  const ArmedFault armed(FaultPoint::kSend);
  {
    const FaultExemption harness;
    EXPECT_FALSE(InjectFault(FaultPoint::kSend));
  }
  EXPECT_EQ(CurrentFaultReport().reached[static_cast<int>(FaultPoint::kSend)], 0);
  EXPECT_TRUE(InjectFault(FaultPoint::kSend));
  EXPECT_EQ(CurrentFaultReport().fired[static_cast<int>(FaultPoint::kSend)], 1);
}

// What makes a point's call happen: a flash over a serial line with a
// record, over a network port, writing a file in place, or reading the
// settings file.
enum class Reach { kFlash, kNetworkFlash, kReplaceFile, kSettingsFile };

const std::map<std::string, Reach> kReaches = {
    {"serial.open", Reach::kFlash},         {"serial.settings", Reach::kFlash},
    {"serial.read", Reach::kFlash},         {"serial.write", Reach::kFlash},
    {"firmware.open", Reach::kFlash},       {"firmware.read", Reach::kFlash},
    {"record.open", Reach::kFlash},         {"record.write", Reach::kFlash},
    {"record.fsync", Reach::kFlash},        {"thread.start", Reach::kFlash},
    {"clock.calendar", Reach::kFlash},      {"replace.write", Reach::kReplaceFile},
    {"replace.fsync", Reach::kReplaceFile}, {"replace.rename", Reach::kReplaceFile},
    {"config.open", Reach::kSettingsFile},  {"config.read", Reach::kSettingsFile},
    {"net.socket", Reach::kNetworkFlash},   {"net.connect", Reach::kNetworkFlash},
    {"net.receive", Reach::kNetworkFlash},  {"net.send", Reach::kNetworkFlash},
};

// A record's time: a calendar day (never day or month 0) and a time of day, in UTC.
const std::regex kRecordTime(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T\d{2}:\d{2}:\d{2}\.\d{3}Z)");

class FaultPointTest : public ::testing::Test {
 protected:
  // The command with point armed for its first pass and the report asked for.
  std::string Armed(const std::string& point, const std::string& arguments) const {
    return "env -u VELMORA_LOG -u VELMORA_RETRIES XDG_CONFIG_HOME=" + dir_ + "/home VELMORA_FAULT_INJECTION_FOR_TESTS=" +
           point + "@1 VELMORA_FAULT_REPORT_FOR_TESTS=" + report_ + " " + cli_ + " " + arguments;
  }
  // How often point fired in the run, from its report.
  long Fired(const std::string& point) const {
    std::istringstream lines(ReadAll(report_));
    std::string name, reached, fired;
    long passes = 0, fires = 0;
    while (lines >> name >> reached >> passes >> fired >> fires) {
      if (name == point) return fires;
    }
    return -1;
  }
  // The lines of text that say why the run failed: each once.
  static void SaidOnce(const testing::CommandResult& run) {
    std::istringstream lines(run.output);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("velmora-cli: ", 0) == 0) ++seen[line];
    }
    for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << "said " << times << " times: " << line;
    if (run.exitCode != 0) {
      EXPECT_FALSE(seen.empty()) << "a failure that says nothing\n" << run.output;
    }
  }
  // One record per ended attempt, numbered from 1, the last one (only) final;
  // a run that ended done has its last record ok. Returns the attempts.
  static std::size_t RecordsHold(const std::string& log, int exitCode) {
    std::istringstream lines(ReadAll(log));
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) records.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      const nlohmann::json& record = records[i];
      EXPECT_FALSE(record.is_discarded()) << "record " << i + 1 << " is not JSON";
      if (record.is_discarded()) continue;
      EXPECT_EQ(record.value("attempt", 0), static_cast<int>(i) + 1);
      EXPECT_EQ(record.value("final", false), i + 1 == records.size()) << "record " << i + 1;
      // A time a reader takes, whatever the calendar clock said.
      EXPECT_TRUE(std::regex_match(record.value("time", ""), kRecordTime)) << record.value("time", "");
    }
    if (exitCode == 0) {
      EXPECT_FALSE(records.empty()) << "done without a record";
      if (!records.empty()) {
        EXPECT_EQ(records.back().value("result", ""), "ok");
      }
    }
    return records.size();
  }

  void FlashOverSerial(const std::string& point) {
    const std::string firmware = dir_ + "/qor.bin", received = dir_ + "/received", expected = dir_ + "/expected",
                      log = dir_ + "/record.jsonl";
    ASSERT_TRUE(samples::WriteFile(firmware, samples::SampleSealedFirmware()));
    ASSERT_EQ(RunCommand(cli_ + " inspect " + firmware + " --image " + expected).exitCode, 0);
    std::remove(log.c_str());
    Simulator device("--serve --out " + received);
    ASSERT_FALSE(device.Port().empty());
    // A run that never gives up is killed, so the fault shows as a failure rather than a stalled suite.
    const auto run = RunCommand("timeout -s KILL 60 " + Armed(point, "flash --port " + device.Port() + " --file " +
                                                                         firmware + " --timeout 2 --retries 1 --log " + log));
    SCOPED_TRACE(run.output);
    EXPECT_GE(Fired(point), 1) << "the flash never reached " << point;
    SaidOnce(run);
    RecordsHold(log, run.exitCode);
    if (run.exitCode == 0) {
      EXPECT_TRUE(testing::DeliveredExactly(received, ReadAll(expected)));
    }
  }

  void FlashOverNetwork(const std::string& point) {
    const std::string firmware = dir_ + "/qor.bin", log = dir_ + "/record.jsonl";
    ASSERT_TRUE(samples::WriteFile(firmware, samples::SampleSealedFirmware()));
    std::remove(log.c_str());
    // Takes the connection and floods it: bytes to receive, room to send.
    testing::ScriptedServer server(testing::ScriptedServer::Behaviour::kFlood);
    const auto run = RunCommand("timeout -s KILL 60 " + Armed(point, "flash --port tcp://" + server.Address() +
                                                                         " --file " + firmware + " --timeout 1 --log " + log));
    SCOPED_TRACE(run.output);
    EXPECT_GE(Fired(point), 1) << "the flash never reached " << point;
    EXPECT_NE(run.exitCode, 0) << "a flooding server took the image";
    SaidOnce(run);
    EXPECT_EQ(RecordsHold(log, run.exitCode), 1u);
  }

  // The file written in place keeps its old contents when the write fails.
  void ReplaceFile(const std::string& point) {
    const std::string out = dir_ + "/sample.bin";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(samples::WriteFile(out, old));
    const auto run = RunCommand(Armed(point, "sample " + out));
    SCOPED_TRACE(run.output);
    EXPECT_GE(Fired(point), 1) << "sample never reached " << point;
    EXPECT_EQ(run.exitCode, 2);
    SaidOnce(run);
    EXPECT_EQ(ReadAll(out), "old") << "a failed write changed the file";
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".sample.bin.", 0), std::string::npos)
          << "a temporary file was left behind: " << entry.path();
    }
  }

  // A settings file that cannot be read is said to be so, and nothing runs on half of it.
  void ReadSettingsFile(const std::string& point) {
    const std::string file = dir_ + "/home/velmora/velmora.toml";
    std::filesystem::create_directories(dir_ + "/home/velmora");
    const std::string text = "label = \"from home\"\n";
    ASSERT_TRUE(samples::WriteFile(file, std::vector<std::uint8_t>(text.begin(), text.end())));
    ::chmod(file.c_str(), 0600);
    const auto run = RunCommand(Armed(point, "config"));
    SCOPED_TRACE(run.output);
    EXPECT_GE(Fired(point), 1) << "config never reached " << point;
    EXPECT_NE(run.exitCode, 0);
    SaidOnce(run);
    EXPECT_NE(run.output.find(file), std::string::npos) << "the message does not name the file";
  }

  const std::string cli_ = VELMORA_CLI_PATH;
  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string report_ = dir_ + "/faults.txt";
};

TEST_F(FaultPointTest, EveryPointFiresWhereItIsReachedAndTheRunEndsSoundly) {
  for (const FaultPointInfo& info : kFaultPoints) {
    SCOPED_TRACE(info.name);
    const auto reach = kReaches.find(info.name);
    ASSERT_NE(reach, kReaches.end()) << "no case reaches the fault point " << info.name;
    switch (reach->second) {
      case Reach::kFlash: FlashOverSerial(info.name); break;
      case Reach::kNetworkFlash: FlashOverNetwork(info.name); break;
      case Reach::kReplaceFile: ReplaceFile(info.name); break;
      case Reach::kSettingsFile: ReadSettingsFile(info.name); break;
    }
  }
}

// The tests' variable is checked as the program starts: a name that is no
// fault point is a usage error, said once, before anything runs.
TEST_F(FaultPointTest, AnArmForNoPointIsAUsageError) {
  for (const char* arm : {"serial.wirte@1", "serial.write", "serial.write@0", "serial.write@2x"}) {
    SCOPED_TRACE(arm);
    const auto run =
        RunCommand("VELMORA_FAULT_INJECTION_FOR_TESTS=" + std::string(arm) + " " + cli_ + " sample " + dir_ + "/s.bin");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("VELMORA_FAULT_INJECTION_FOR_TESTS"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/s.bin"));
  }
}

}  // namespace
}  // namespace velmora
