#pragma once
// A production station as one screen shows it: a tile per slot (a physical
// place for a board), counts and yield, scanned serial numbers waiting for
// the next board, and alarms for a slot that keeps failing. It is one more
// display of the run (FlashDisplay): the run's thread tells it what
// happens, and other threads (a page's server) read a copy of it and hand
// it scans and acknowledgements. Every call takes one short lock, so the
// run never waits on a reader.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "download/json_text.h"
#include "production/clock.h"
#include "production/flash_display.h"

namespace velmora::production {

struct StationSettings {
  std::string station, operatorName;  // --station-name, --operator
  // [slots]: a place (a USB path, a port) and its name, in the order tiles are shown.
  std::vector<std::pair<std::string, std::string>> slotNames;
  // A scan must match this ECMAScript expression whole; empty: any text.
  std::string scanPattern;
  bool requireScan = false;  // a board waits ("held") until a scan is waiting
  int alarmAfter = 3;        // failures in a row that raise a slot's alarm; 0: never
};

enum class SlotState { kWaiting, kHeld, kSettingUp, kWriting, kDone, kFailed };
// "waiting", "held", "setting-up", "writing", "done", "failed".
const char* SlotStateWord(SlotState state);
// What an operator does with a board that failed: "retry" when it may pass
// on another go (unplugged, stopped, a busy port), "check the board" when
// it will not (it stopped answering, or failed every attempt).
std::string FailureAdvice(const BoardResult& result);

struct SlotStatus {
  std::string slot;  // the place: a USB path, or the port's name when it has none
  std::string name;  // from [slots], else the place
  std::string port;  // the port its last board was on
  SlotState state = SlotState::kWaiting;
  int percent = 0;
  std::string label;   // the scan its board took
  std::string result;  // "ok", the reason word, or empty before its first board ends
  std::string reason, message, advice;
  int boards = 0;         // boards started here, so a reader tells one verdict from the next
  int failuresInRow = 0;
  bool alarm = false;
};

struct StationSnapshot {
  std::uint64_t version = 0;  // grows with every change
  FirmwareIdentity firmware;
  std::string station, operatorName;
  BoardCounts counts;
  double boardsPerHour = -1;  // below 0: none yet
  std::optional<std::string> scanWaiting;
  std::string rejectedScan;  // the last scan that did not match, shown and never used
  int scans = 0;             // scans handed in, accepted or not
  bool stopped = false;      // Stop all: boards are held until Resume
  std::vector<SlotStatus> slots;
};

// Why a scan-pattern cannot be used (the expression's error), or empty.
std::string ScanPatternProblem(const std::string& pattern);

// The snapshot as /api/state gives it (schema 1: fields are only added).
Json StationJson(const StationSnapshot& snapshot);

class StationState final : public FlashDisplay {
 public:
  // The place of a port now (its USB path), or empty when it has none.
  using PlaceOf = std::function<std::string(const std::string& port)>;

  StationState(FirmwareIdentity firmware, StationSettings settings, const Clock& clock, PlaceOf placeOf);

  // FlashDisplay, on the run's thread.
  void Header(const std::vector<std::string>& ports, bool everyNewPort) override;
  void BoardStarted(const std::string& port) override;
  void BoardRunning(const std::string& port) override;
  void Tick(const std::vector<RunningBoard>& boards) override;
  void BoardEnded(const BoardResult& result) override;
  void Counts(const BoardCounts& counts) override;
  void Note(const std::string&) override {}
  void Summary(const std::vector<BoardResult>&, bool) override {}
  bool OutputClosed() const override { return false; }

  // The run asks before a board starts on port: false holds it (stopped,
  // or a scan is required and none waits); true hands it the waiting scan.
  bool MayStart(const std::string& port);
  // The label of the board on port (for its record); empty when none.
  std::string LabelOf(const std::string& port) const;

  // From any thread.
  enum class ScanOutcome { kAccepted, kRejected };
  ScanOutcome Scan(const std::string& text);
  // Clears a slot's alarm (by its place or its name); false when no such slot.
  bool Acknowledge(const std::string& slot);
  // Stop all / Resume: whether boards may start; true when it changed.
  bool SetStopped(bool stopped);
  // Whether Stop all was asked since the last call: the run stops its boards.
  bool TakeStopRequest();
  StationSnapshot Snapshot() const;
  // Waits until the version passes seen or timeout ends; the version now.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  SlotStatus& SlotFor(const std::string& place);
  SlotStatus* SlotOfPort(const std::string& port);
  const SlotStatus* SlotOfPort(const std::string& port) const;
  std::string PlaceOfPort(const std::string& port) const;
  void Changed();  // under the lock
  double BoardsPerHour() const;

  const FirmwareIdentity firmware_;
  const StationSettings settings_;
  const std::optional<std::regex> pattern_;
  const Clock& clock_;
  const PlaceOf placeOf_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 1;
  std::vector<SlotStatus> slots_;
  std::map<std::string, std::string> portPlace_;      // the place each port's board is in
  std::map<std::string, std::string> pendingLabels_;  // scans taken by boards about to start
  BoardCounts counts_;
  std::optional<std::string> scanWaiting_;
  std::string rejectedScan_;
  int scans_ = 0;
  bool stopped_ = false, stopRequested_ = false;
  std::optional<TimePoint> firstStart_;
  std::deque<TimePoint> ends_;  // boards ended within the last hour
};

}  // namespace velmora::production
