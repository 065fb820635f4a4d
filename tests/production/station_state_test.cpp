// The station's state as the run tells it, on a clock the test moves: a
// tile per slot in the configured order, each board's states and verdict,
// counts, yield and rate, scans and the boards that wait for them, and
// alarms for a slot that keeps failing.

#include "production/station_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace velmora::production {
namespace {

using namespace std::chrono_literals;

class FakeClock final : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
  void Advance(Duration by) { now_ += by.count(); }

 private:
  std::atomic<Duration::rep> now_{Duration(1h).count()};
};

FirmwareIdentity Firmware() {
  FirmwareIdentity f;
  f.name = "qor.bin";
  f.size = 1000;
  f.sha256 = std::string(64, 'a');
  f.checkValue = 0x1234abcd;
  f.title = "T";
  f.transferLength = 1024;
  return f;
}

BoardResult Ended(const std::string& port, bool ok, const std::string& reason = "ok", int attempts = 1) {
  BoardResult r;
  r.port = port;
  r.ok = ok;
  r.reason = ok ? "ok" : reason;
  r.message = ok ? "" : port + ": " + reason;
  r.attempts = attempts;
  return r;
}

class StationStateTest : public ::testing::Test {
 protected:
  void Make(StationSettings settings = {}) {
    station_ = std::make_unique<StationState>(Firmware(), std::move(settings), clock_,
                                              [this](const std::string& port) { return places_[port]; });
  }
  // A board plugged into port, through the run's calls, to its end.
  void Board(const std::string& port, bool ok, const std::string& reason = "ok") {
    ASSERT_TRUE(station_->MayStart(port));
    station_->BoardStarted(port);
    station_->BoardRunning(port);
    station_->BoardEnded(Ended(port, ok, reason));
  }
  Json State() { return StationJson(station_->Snapshot()); }
  Json Slot(const std::string& slot) {
    const Json state = State();
    for (const Json& s : state["slots"]) {
      if (s["slot"] == slot) return s;
    }
    ADD_FAILURE() << "no slot " << slot;
    return {};
  }

  FakeClock clock_;
  std::map<std::string, std::string> places_;
  std::unique_ptr<StationState> station_;
};

TEST_F(StationStateTest, ABoardGoesThroughItsStatesAndItsVerdictStaysUntilTheNextBoard) {
  places_["/dev/ttyUSB0"] = "1-1.3";
  Make();
  station_->Header({"/dev/ttyUSB0"}, false);
  EXPECT_EQ(Slot("1-1.3")["state"], "waiting");
  EXPECT_EQ(Slot("1-1.3")["port"], "/dev/ttyUSB0");

  ASSERT_TRUE(station_->MayStart("/dev/ttyUSB0"));
  station_->BoardStarted("/dev/ttyUSB0");
  EXPECT_EQ(Slot("1-1.3")["state"], "setting-up");
  station_->BoardRunning("/dev/ttyUSB0");
  station_->Tick({{"/dev/ttyUSB0", {512, 1024, 1}}});
  EXPECT_EQ(Slot("1-1.3")["state"], "writing");
  EXPECT_EQ(Slot("1-1.3")["percent"], 50);

  station_->BoardEnded(Ended("/dev/ttyUSB0", false, "lost"));
  station_->Tick({});
  const Json failed = Slot("1-1.3");
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["result"], "lost");
  EXPECT_EQ(failed["reason"], "lost");
  EXPECT_EQ(failed["advice"], "retry");
  EXPECT_EQ(failed["percent"], 50);

  // The next board in that slot clears the verdict.
  station_->BoardStarted("/dev/ttyUSB0");
  const Json next = Slot("1-1.3");
  EXPECT_EQ(next["state"], "setting-up");
  EXPECT_EQ(next["result"], "");
  EXPECT_EQ(next["advice"], "");
  EXPECT_EQ(next["boards"], 2);
  station_->BoardEnded(Ended("/dev/ttyUSB0", true));
  EXPECT_EQ(Slot("1-1.3")["state"], "done");
  EXPECT_EQ(Slot("1-1.3")["percent"], 100);
}

TEST_F(StationStateTest, TilesFollowTheSlotsTableThenAppearAsBoardsCome) {
  places_["/dev/ttyUSB0"] = "1-1.4";
  places_["/dev/ttyUSB1"] = "1-1.2";
  StationSettings settings;
  settings.slotNames = {{"1-1.2", "A1"}, {"1-1.4", "A2"}, {"1-1.9", "A3"}};
  Make(settings);
  station_->Header({}, true);
  Board("/dev/ttyUSB0", true);
  Board("/dev/pts/7", true);  // no USB path: the port is its own place
  Board("/dev/ttyUSB1", true);

  std::vector<std::pair<std::string, std::string>> tiles;
  const Json state = State();
  for (const Json& s : state["slots"]) tiles.emplace_back(s["slot"], s["name"]);
  EXPECT_EQ(tiles, (std::vector<std::pair<std::string, std::string>>{
                       {"1-1.2", "A1"}, {"1-1.4", "A2"}, {"1-1.9", "A3"}, {"/dev/pts/7", "/dev/pts/7"}}));
  EXPECT_EQ(Slot("1-1.9")["state"], "waiting");
}

TEST_F(StationStateTest, CountsYieldAndTheRateComeFromTheRun) {
  StationSettings settings;
  settings.station = "bench 2";
  settings.operatorName = "Ana";
  Make(settings);
  EXPECT_TRUE(State()["yield"].is_null());
  Board("p1", true);
  clock_.Advance(30s);
  EXPECT_TRUE(State()["boards_per_hour"].is_null());  // a station's first minute tells no rate
  clock_.Advance(10min - 30s);
  Board("p2", true);
  Board("p3", false, "no-progress");
  station_->Counts({2, 1});
  clock_.Advance(20min);
  const Json state = State();
  EXPECT_EQ(state["schema"], 1);
  EXPECT_EQ(state["station"], "bench 2");
  EXPECT_EQ(state["operator"], "Ana");
  EXPECT_EQ(state["counts"], (Json{{"ok", 2}, {"failed", 1}, {"total", 3}}));
  EXPECT_NEAR(state["yield"].get<double>(), 66.67, 0.01);
  EXPECT_DOUBLE_EQ(state["boards_per_hour"].get<double>(), 6.0);  // 3 boards in the station's first 30 minutes
  EXPECT_EQ(state["firmware"]["check_value"], "0x1234ABCD");
  EXPECT_EQ(state["firmware"]["sha256"], std::string(64, 'a'));

  // Boards older than an hour leave the rate.
  clock_.Advance(45min);
  Board("p1", true);
  EXPECT_DOUBLE_EQ(State()["boards_per_hour"].get<double>(), 1.0);
}

TEST_F(StationStateTest, WhatToDoWithAFailedBoard) {
  const struct {
    const char* reason;
    int attempts;
    const char* advice;
  } cases[] = {
      {"lost", 1, "retry"},             {"busy", 1, "retry"},
      {"interrupted", 1, "retry"},      {"hook", 1, "retry"},
      {"no-progress", 1, "check the board"}, {"lost", 3, "check the board"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureAdvice(Ended("p", false, c.reason, c.attempts)), c.advice) << c.reason << " " << c.attempts;
  }
  EXPECT_EQ(FailureAdvice(Ended("p", true)), "");
}

TEST_F(StationStateTest, ScansWaitForTheNextBoardAndOnlyMatchingOnesAreUsed) {
  StationSettings settings;
  settings.scanPattern = "SN-[0-9]{4}";
  Make(settings);
  EXPECT_EQ(station_->Scan("SN-12"), StationState::ScanOutcome::kRejected);
  EXPECT_EQ(State()["rejected_scan"], "SN-12");
  EXPECT_TRUE(State()["scan_waiting"].is_null());
  // The pattern matches the whole scan, not a part of it.
  EXPECT_EQ(station_->Scan("xSN-1234"), StationState::ScanOutcome::kRejected);
  EXPECT_EQ(station_->Scan(""), StationState::ScanOutcome::kRejected);
  EXPECT_EQ(station_->Scan("SN-1234\x1b[2J"), StationState::ScanOutcome::kRejected);

  EXPECT_EQ(station_->Scan(" SN-1234 "), StationState::ScanOutcome::kAccepted);
  EXPECT_EQ(State()["scan_waiting"], "SN-1234");
  EXPECT_EQ(State()["rejected_scan"], "");
  Board("p1", true);
  EXPECT_EQ(Slot("p1")["label"], "SN-1234");
  EXPECT_EQ(station_->LabelOf("p1"), "SN-1234");
  EXPECT_TRUE(State()["scan_waiting"].is_null());

  // A scan is used once: the next board has none.
  Board("p2", true);
  EXPECT_EQ(Slot("p2")["label"], "");
  EXPECT_EQ(State()["scans"], 5);
}

TEST_F(StationStateTest, WithRequireScanABoardIsHeldUntilAScanArrives) {
  StationSettings settings;
  settings.requireScan = true;
  Make(settings);
  EXPECT_FALSE(station_->MayStart("p1"));
  EXPECT_FALSE(station_->MayStart("p1"));
  EXPECT_EQ(Slot("p1")["state"], "held");
  EXPECT_EQ(Slot("p1")["message"], "scan its serial");

  EXPECT_EQ(station_->Scan("board-7"), StationState::ScanOutcome::kAccepted);
  ASSERT_TRUE(station_->MayStart("p1"));
  station_->BoardStarted("p1");
  EXPECT_EQ(Slot("p1")["state"], "setting-up");
  EXPECT_EQ(Slot("p1")["label"], "board-7");
  EXPECT_FALSE(station_->MayStart("p2"));  // the scan went to p1
}

TEST_F(StationStateTest, ASlotFailingBoardsInARowRaisesAnAlarmUntilAcknowledged) {
  places_["p1"] = "1-1.3";
  StationSettings settings;
  settings.slotNames = {{"1-1.3", "A1"}};
  Make(settings);  // alarms after 3 failures by default
  Board("p1", false, "no-progress");
  Board("p1", false, "no-progress");
  Board("p1", true);  // a good board ends the run of failures
  Board("p1", false, "lost");
  Board("p1", false, "interrupted");  // a stop from outside says nothing of the fixture
  Board("p1", false, "lost");
  EXPECT_FALSE(Slot("1-1.3")["alarm"].get<bool>());
  Board("p1", false, "no-progress");
  EXPECT_TRUE(Slot("1-1.3")["alarm"].get<bool>());
  EXPECT_EQ(Slot("1-1.3")["failures_in_row"], 3);
  Board("p1", true);  // the alarm stays until a person acknowledges it
  EXPECT_TRUE(Slot("1-1.3")["alarm"].get<bool>());

  EXPECT_FALSE(station_->Acknowledge("B9"));
  EXPECT_TRUE(station_->Acknowledge("A1"));
  EXPECT_FALSE(Slot("1-1.3")["alarm"].get<bool>());

  settings.alarmAfter = 0;
  Make(settings);
  for (int i = 0; i < 5; ++i) Board("p1", false, "lost");
  EXPECT_FALSE(Slot("1-1.3")["alarm"].get<bool>());
}

TEST_F(StationStateTest, StopAllHoldsBoardsUntilResume) {
  Make();
  EXPECT_FALSE(station_->SetStopped(false));
  EXPECT_TRUE(station_->SetStopped(true));
  EXPECT_TRUE(station_->TakeStopRequest());
  EXPECT_FALSE(station_->TakeStopRequest());
  EXPECT_FALSE(station_->MayStart("p1"));
  EXPECT_EQ(Slot("p1")["state"], "held");
  EXPECT_TRUE(State()["stopped"].get<bool>());
  EXPECT_TRUE(station_->SetStopped(false));
  EXPECT_FALSE(station_->TakeStopRequest());
  EXPECT_TRUE(station_->MayStart("p1"));
}

TEST_F(StationStateTest, AReaderWaitingForAChangeWakesWhenTheRunMovesOn) {
  Make();
  const std::uint64_t seen = station_->Snapshot().version;
  EXPECT_EQ(station_->WaitForChange(seen, 0ms), seen);
  std::thread run([&] { station_->BoardStarted("p1"); });
  EXPECT_GT(station_->WaitForChange(seen, 10s), seen);
  run.join();
}

TEST(ScanPatternTest, AnExpressionThatDoesNotCompileIsNamed) {
  EXPECT_EQ(ScanPatternProblem("SN-[0-9]+"), "");
  EXPECT_NE(ScanPatternProblem("SN-[0-9"), "");
}

}  // namespace
}  // namespace velmora::production
