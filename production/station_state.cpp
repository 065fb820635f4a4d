/*
 * Keeps the state of a production station, one tile per place a board can sit, and turns it into a
 * snapshot or JSON for readers on other threads. A board passes through MayStart, BoardStarted,
 * BoardRunning or Tick, and BoardEnded; BoardStarted ties its port to a place, and the later
 * events find the tile through that tie. Scans travel from Scan to scanWaiting_, then through
 * pendingLabels_ to the tile's label. The mutable state sits behind mutex_, and a change that
 * readers should see ends in Changed, which raises version_ and wakes WaitForChange.
 */
#include "production/station_state.h"

#include <algorithm>

#include "production/display_text.h"
#include "production/record_limits.h"

namespace velmora::production {

namespace {

// Both the pruning in BoardEnded and the count in BoardsPerHour use this window. The divisor in
// BoardsPerHour writes the hour as 3600 seconds, so the two have to change together.
constexpr auto kRateWindow = std::chrono::hours(1);

// Ends that say nothing of the board or its fixture: the run was stopped.
bool StoppedFromOutside(const BoardResult& result) {
  return result.reason == "interrupted" || result.reason == "output-closed";
}

// An empty pattern and one that does not compile both give nullopt, and Scan then skips the match.
// The constructor thus never throws for a bad expression; ScanPatternProblem is where a caller
// learns of it.
std::optional<std::regex> CompiledPattern(const std::string& pattern) {
  if (pattern.empty() || !ScanPatternProblem(pattern).empty()) return std::nullopt;
  return std::regex(pattern, std::regex::ECMAScript);
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // The last kept index plus one, less the first, is the length: " AB " has first 1 and last 2, so
  // two characters are kept.
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// A new board in the slot: the last one's bar, label and verdict go.
void ClearVerdict(SlotStatus& slot) {
  // The message is left to the callers, which set it right after. alarm and failuresInRow stay as
  // well, because they describe the slot over several boards and not the last board.
  slot.percent = 0;
  slot.label.clear();
  slot.result.clear();
  slot.reason.clear();
  slot.advice.clear();
}

}  // namespace

const char* SlotStateWord(SlotState state) {
  switch (state) {
    case SlotState::kWaiting: return "waiting";
    case SlotState::kHeld: return "held";
    case SlotState::kSettingUp: return "setting-up";
    case SlotState::kWriting: return "writing";
    case SlotState::kDone: return "done";
    case SlotState::kFailed: return "failed";
  }
  // Reached only for a value outside the enumerators. With no default case above, a compiler can
  // still warn when a new state lacks its word.
  return "waiting";
}

std::string FailureAdvice(const BoardResult& result) {
  if (result.ok) return {};
  // A board that stopped answering, or failed every attempt it was given,
  // fails again the same way: a person has to look at it.
  if (result.reason == "no-progress" || result.attempts > 1) return "check the board";
  return "retry";
}

std::string ScanPatternProblem(const std::string& pattern) {
  try {
    std::regex compiled(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    return error.what();
  }
  return {};
}

Json StationJson(const StationSnapshot& s) {
  const BoardCounts& c = s.counts;
  const int total = c.ok + c.failed;
  Json slots = Json::array();
  for (const SlotStatus& slot : s.slots) {
    slots.push_back({{"slot", slot.slot},
                     {"name", slot.name},
                     {"port", slot.port},
                     {"state", SlotStateWord(slot.state)},
                     {"percent", slot.percent},
                     {"label", slot.label},
                     {"result", slot.result},
                     {"reason", slot.reason},
                     {"message", slot.message},
                     {"alarm", slot.alarm},
                     {"advice", slot.advice},
                     {"boards", slot.boards},
                     {"failures_in_row", slot.failuresInRow}});
  }
  Json firmware = {{"name", s.firmware.name},
                   {"size", s.firmware.size},
                   {"sha256", s.firmware.sha256},
                   {"check_value", s.firmware.ToJson()["check_value"]},
                   {"title", s.firmware.title}};
  // Figures that do not exist yet become null, not 0: the yield before any board has ended (which
  // also avoids dividing by zero) and a rate below 0. With 47 ok and 3 failed the yield is 94.0.
  // The rate is rounded to one decimal by adding a half and cutting: 12.34 becomes 123.9, then
  // 123, then 12.3.
  return {{"schema", 1},
          {"station", s.station},
          {"operator", s.operatorName},
          {"firmware", firmware},
          {"counts", {{"ok", c.ok}, {"failed", c.failed}, {"total", total}}},
          {"yield", total > 0 ? Json(static_cast<double>(c.ok) * 100 / total) : Json(nullptr)},
          {"scan_waiting", s.scanWaiting ? Json(*s.scanWaiting) : Json(nullptr)},
          {"slots", slots},
          {"boards_per_hour", s.boardsPerHour < 0 ? Json(nullptr)
                                                  : Json(static_cast<double>(static_cast<long long>(s.boardsPerHour * 10 + 0.5)) / 10)},
          {"rejected_scan", s.rejectedScan},
          {"scans", s.scans},
          {"stopped", s.stopped},
          {"version", s.version}};
}

// pattern_ is compiled from settings_, not from the moved-from parameter, which works because the
// class declares settings_ first. The clock is held by reference and must outlive this object.
StationState::StationState(FirmwareIdentity firmware, StationSettings settings, const Clock& clock, PlaceOf placeOf)
    : firmware_(std::move(firmware)),
      settings_(std::move(settings)),
      pattern_(CompiledPattern(settings_.scanPattern)),
      clock_(clock),
      placeOf_(std::move(placeOf)) {
  // Named places get their tiles now, in the order of the settings, so they show before a board
  // arrives. Places without a name are appended when first seen.
  for (const auto& [place, name] : settings_.slotNames) SlotFor(place);
}

void StationState::Header(const std::vector<std::string>& ports, bool) {
  std::vector<std::string> places;  // looked up before the lock: it reads the system's device tree
  for (const std::string& port : ports) places.push_back(PlaceOfPort(port));
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < ports.size(); ++i) SlotFor(places[i]).port = ports[i];
  Changed();
}

bool StationState::MayStart(const std::string& port) {
  const std::string place = PlaceOfPort(port);
  std::lock_guard<std::mutex> lock(mutex_);
  SlotStatus& slot = SlotFor(place);
  slot.port = port;
  const bool needsScan = settings_.requireScan && !scanWaiting_;
  if (stopped_ || needsScan) {
    // Only the step into kHeld changes the tile. Asking again while it is held leaves version_
    // alone, so repeated calls do not wake the readers each time.
    if (slot.state != SlotState::kHeld) {
      slot.state = SlotState::kHeld;
      ClearVerdict(slot);
      slot.message = stopped_ ? "stopped: waiting for Resume" : "scan its serial";
      Changed();
    }
    return false;
  }
  // A waiting scan is taken even when none is required. Test and reset happen under one lock, so
  // two ports can't get the same serial; it is kept by port until BoardStarted puts it on the
  // tile.
  if (scanWaiting_) {
    pendingLabels_[port] = *scanWaiting_;
    scanWaiting_.reset();
    Changed();
  }
  return true;
}

void StationState::BoardStarted(const std::string& port) {
  const std::string place = PlaceOfPort(port);
  std::lock_guard<std::mutex> lock(mutex_);
  // The place is fixed for this board here. Later events use this entry and don't ask placeOf_
  // again, so they reach the same tile even if the port's place can no longer be looked up.
  portPlace_[port] = place;
  SlotStatus& slot = SlotFor(place);
  slot.port = port;
  slot.state = SlotState::kSettingUp;
  ClearVerdict(slot);
  slot.message.clear();
  // This has to follow ClearVerdict, which would empty the label again.
  if (const auto pending = pendingLabels_.find(port); pending != pendingLabels_.end()) {
    slot.label = pending->second;
    pendingLabels_.erase(pending);
  }
  ++slot.boards;
  if (!firstStart_) firstStart_ = clock_.Now();
  Changed();
}

void StationState::BoardRunning(const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (SlotStatus* slot = SlotOfPort(port)) {
    slot->state = SlotState::kWriting;
    Changed();
  }
}

void StationState::Tick(const std::vector<RunningBoard>& boards) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = false;
  for (const RunningBoard& board : boards) {
    SlotStatus* slot = SlotOfPort(board.port);
    if (!slot) continue;
    const int percent = Percent(board.progress);
    // Progress for a board means its writing has begun, so the tile moves on even if BoardRunning
    // was not called for it.
    if (slot->state == SlotState::kSettingUp) {
      slot->state = SlotState::kWriting;
      changed = true;
    }
    if (slot->percent != percent) {
      slot->percent = percent;
      changed = true;
    }
  }
  // One version step covers all boards of the tick, and none is made when no whole percent moved.
  if (changed) Changed();
}

void StationState::BoardEnded(const BoardResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotStatus* slot = SlotOfPort(result.port);
  if (!slot) return;  // a port whose board never came
  slot->state = result.ok ? SlotState::kDone : SlotState::kFailed;
  // A failed board keeps the percentage it had reached.
  slot->percent = result.ok ? 100 : slot->percent;
  slot->result = result.ok ? "ok" : result.reason;
  slot->reason = result.ok ? "" : result.reason;
  slot->message = result.message;
  slot->advice = FailureAdvice(result);
  if (result.ok) {
    slot->failuresInRow = 0;
  } else if (!StoppedFromOutside(result)) {
    // With alarmAfter at 3, the third failure in a row raises the alarm. A later good board resets
    // the count but leaves the alarm up until Acknowledge. A run stopped from outside neither adds
    // to the count nor resets it.
    ++slot->failuresInRow;
    if (settings_.alarmAfter > 0 && slot->failuresInRow >= settings_.alarmAfter) slot->alarm = true;
  }
  const TimePoint now = clock_.Now();
  // Every ended board counts towards the rate, failed ones too. Ends are appended as they happen,
  // so the oldest are in front and pruning can stop at the first one still inside the window.
  ends_.push_back(now);
  while (!ends_.empty() && now - ends_.front() > kRateWindow) ends_.pop_front();
  Changed();
}

void StationState::Counts(const BoardCounts& counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_ = counts;
  Changed();
}

// Still answers after BoardEnded, which leaves both the port's place and the label alone.
std::string StationState::LabelOf(const std::string& port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SlotStatus* slot = SlotOfPort(port);
  return slot ? slot->label : std::string();
}

StationState::ScanOutcome StationState::Scan(const std::string& text) {
  const std::string scan = Trimmed(text);
  // Shown on the page and written into the record: bounded, printable, UTF-8.
  bool fits = !scan.empty() && scan.size() <= kMaxRecordFieldBytes && ShownText(scan) == scan;
  // Matched before the lock is taken: pattern_ is const, and a slow expression then holds up
  // nobody else.
  if (fits && pattern_) fits = std::regex_match(scan, *pattern_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Rejected scans count too, so a reader can tell a second identical rejection from the first.
  ++scans_;
  if (fits) {
    // A newer scan replaces one that no board has taken. A rejected scan leaves the waiting one in
    // place.
    scanWaiting_ = scan;
    rejectedScan_.clear();
  } else {
    rejectedScan_ = ShownText(scan.substr(0, kMaxRecordFieldBytes));
  }
  Changed();
  return fits ? ScanOutcome::kAccepted : ScanOutcome::kRejected;
}

bool StationState::Acknowledge(const std::string& place) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (SlotStatus& slot : slots_) {
    if (slot.slot != place && slot.name != place) continue;
    slot.alarm = false;
    // Without this reset the very next failure would raise the alarm again; now it takes a full
    // alarmAfter failures.
    slot.failuresInRow = 0;
    Changed();
    return true;
  }
  return false;
}

bool StationState::SetStopped(bool stopped) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ == stopped) return false;
  stopped_ = stopped;
  // Resume also withdraws a stop request that the run has not yet taken.
  stopRequested_ = stopped;
  if (!stopped) {
    // Held by Stop all, not for a scan: they start at the next look.
    for (SlotStatus& slot : slots_) {
      if (slot.state == SlotState::kHeld) slot.message = settings_.requireScan && !scanWaiting_ ? "scan its serial" : "";
    }
  }
  Changed();
  return true;
}

bool StationState::TakeStopRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reading and clearing under one lock reports a request once. stopped_ stays set, so MayStart
  // keeps holding boards.
  const bool requested = stopRequested_;
  stopRequested_ = false;
  return requested;
}

// Copied under a single lock, so all fields belong to the version given with them.
StationSnapshot StationState::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  StationSnapshot s;
  s.version = version_;
  s.firmware = firmware_;
  s.station = settings_.station;
  s.operatorName = settings_.operatorName;
  s.counts = counts_;
  s.boardsPerHour = BoardsPerHour();
  s.scanWaiting = scanWaiting_;
  s.rejectedScan = rejectedScan_;
  s.scans = scans_;
  s.stopped = stopped_;
  s.slots = slots_;
  return s;
}

std::uint64_t StationState::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when the version already differs from seen, so a change made between two calls
  // is not missed. After a timeout the result equals seen.
  changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
  return version_;
}

// Call with the lock held. The reference lasts only until a call that adds a slot, since push_back
// may move the vector.
SlotStatus& StationState::SlotFor(const std::string& place) {
  for (SlotStatus& slot : slots_) {
    if (slot.slot == place) return slot;
  }
  SlotStatus slot;
  slot.slot = place;
  slot.name = place;
  for (const auto& [named, name] : settings_.slotNames) {
    if (named == place) slot.name = name;
  }
  slots_.push_back(slot);
  return slots_.back();
}

SlotStatus* StationState::SlotOfPort(const std::string& port) {
  const auto place = portPlace_.find(port);
  if (place == portPlace_.end()) return nullptr;
  for (SlotStatus& slot : slots_) {
    if (slot.slot == place->second) return &slot;
  }
  return nullptr;
}

const SlotStatus* StationState::SlotOfPort(const std::string& port) const {
  return const_cast<StationState*>(this)->SlotOfPort(port);
}

// Calls out to placeOf_, so it is used before the lock is taken. A port without a place serves as
// its own.
std::string StationState::PlaceOfPort(const std::string& port) const {
  const std::string place = placeOf_ ? placeOf_(port) : std::string();
  return place.empty() ? port : place;
}

void StationState::Changed() {
  ++version_;
  changed_.notify_all();
}

double StationState::BoardsPerHour() const {
  if (!firstStart_) return -1;
  const TimePoint now = clock_.Now();
  std::size_t recent = 0;
  // Ends are pruned only when a board ends, so on an idle station old ones may remain and are left
  // out here.
  for (const TimePoint end : ends_) recent += now - end <= kRateWindow ? 1 : 0;
  // Over the last hour, or since the first board when the station is
  // younger; none in its first minute, when a figure would mostly be noise.
  const double seconds = SecondsBetween(*firstStart_, now);
  if (seconds < 60) return -1;
  // Ten boards in the first 30 minutes give 10 / 0.5 = 20 an hour. From one hour on the divisor
  // stays 1.
  return recent / (std::min(seconds, 3600.0) / 3600);
}

}  // namespace velmora::production
