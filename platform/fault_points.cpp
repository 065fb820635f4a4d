// The fault points' counters and arms: plain atomics, so that any thread
// may pass a point while a test arms another.

#include "platform/fault_points.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace velmora {

namespace {

static_assert(kFaultPointCount > 0, "the list of fault points is empty");

// Both kFaultPoints and g_slots are indexed by the enumerator's value, so an entry out of place
// would give a point another one's name and errno. Checking at compile time stops such a build.
constexpr bool ListedInOrder() {
  for (std::size_t i = 0; i < kFaultPointCount; ++i) {
    if (static_cast<std::size_t>(kFaultPoints[i].point) != i) return false;
  }
  return true;
}
static_assert(ListedInOrder(), "kFaultPoints must list every point once, in the order of FaultPoint");

struct Slot {
  std::atomic<long> passes{0};
  std::atomic<long> fired{0};
  // Fires on the passes numbered [from, until) (counted from 1); from 0: not armed.
  std::atomic<long> from{0};
  std::atomic<long> until{0};
};

Slot g_slots[kFaultPointCount];
// A depth rather than a flag, so that exemptions can nest; thread-local, so that other threads'
// calls still count.
thread_local int t_exempt = 0;

std::size_t IndexOf(FaultPoint point) { return static_cast<std::size_t>(point); }

// Only the step from no watcher to one clears the counts; a watcher that joins later keeps what
// has been counted so far.
void StartWatching() {
  if (fault_detail::g_watchers.fetch_add(1) == 0) ResetFaultCounts();
}
void StopWatching() { fault_detail::g_watchers.fetch_sub(1); }

// Kept at namespace scope because an atexit handler takes no arguments.
std::string g_reportPath;

void WriteReportAtExit() {
  if (std::FILE* file = std::fopen(g_reportPath.c_str(), "w")) {
    std::fputs(CurrentFaultReport().Text().c_str(), file);
    std::fclose(file);
  }
}

}  // namespace

namespace fault_detail {

std::atomic<int> g_watchers{0};

// An exempt call returns before the count, so it shifts no armed pass number. fetch_add gives the
// old value, hence the + 1 that numbers passes from 1. With from 3 and until 4, the third pass
// alone fires.
bool Pass(FaultPoint point) {
  if (t_exempt > 0) return false;
  Slot& slot = g_slots[IndexOf(point)];
  const long pass = slot.passes.fetch_add(1) + 1;
  const long from = slot.from.load();
  if (from == 0 || pass < from || pass >= slot.until.load()) return false;
  slot.fired.fetch_add(1);
  errno = FaultPointOf(point).error;
  return true;
}

}  // namespace fault_detail

const FaultPointInfo& FaultPointOf(FaultPoint point) { return kFaultPoints[IndexOf(point)]; }

bool FaultPointNamed(const std::string& name, FaultPoint& point) {
  for (const FaultPointInfo& info : kFaultPoints) {
    if (name == info.name) {
      point = info.point;
      return true;
    }
  }
  return false;
}

std::size_t FaultReport::ReachedPoints() const {
  std::size_t reachedPoints = 0;
  for (const long passes : reached) reachedPoints += passes > 0 ? 1 : 0;
  return reachedPoints;
}

std::string FaultReport::Text() const {
  std::string text;
  for (std::size_t i = 0; i < kFaultPointCount; ++i) {
    text += std::string(kFaultPoints[i].name) + " reached " + std::to_string(reached[i]) + " fired " +
            std::to_string(fired[i]) + "\n";
  }
  return text;
}

// Each counter is loaded on its own, so a report taken while other threads pass points is not one
// single moment's picture.
FaultReport CurrentFaultReport() {
  FaultReport report;
  for (std::size_t i = 0; i < kFaultPointCount; ++i) {
    report.reached[i] = g_slots[i].passes.load();
    report.fired[i] = g_slots[i].fired.load();
  }
  return report;
}

void ResetFaultCounts() {
  for (Slot& slot : g_slots) {
    slot.passes = 0;
    slot.fired = 0;
  }
}

FaultWatch::FaultWatch() { StartWatching(); }
FaultWatch::~FaultWatch() { StopWatching(); }

ArmedFault::ArmedFault(FaultPoint point, long nth, long times) : point_(point) {
  // Must come before the slot is read: as the first watcher it resets the counts that firedBefore_
  // and first are based on.
  StartWatching();
  Slot& slot = g_slots[IndexOf(point)];
  firedBefore_ = slot.fired.load();
  // After 5 passes, nth 2 and times 3 give first 7 and until 10, so passes 7, 8 and 9 fire.
  const long first = slot.passes.load() + (nth < 1 ? 1 : nth);
  // The end is stored before from, because a nonzero from is what arms the slot; the other way
  // round, a pass in between could meet a stale end.
  slot.until = times < 0 ? std::numeric_limits<long>::max() : first + times;
  slot.from = first;
}

ArmedFault::~ArmedFault() {
  g_slots[IndexOf(point_)].from = 0;
  StopWatching();
}

long ArmedFault::Fired() const { return g_slots[IndexOf(point_)].fired.load() - firedBefore_; }

FaultExemption::FaultExemption() { ++t_exempt; }
FaultExemption::~FaultExemption() { --t_exempt; }

bool ArmFaultsFromEnvironment(std::string& why) {
  static bool done = false;  // once, as the program starts
  if (done) return true;
  done = true;
  if (const char* report = std::getenv("VELMORA_FAULT_REPORT_FOR_TESTS"); report && *report) {
    static FaultWatch watch;  // counts for the whole run
    g_reportPath = report;
    std::atexit(WriteReportAtExit);
  }
  const char* arms = std::getenv("VELMORA_FAULT_INJECTION_FOR_TESTS");
  if (!arms || !*arms) return true;
  const std::string text = arms;
  // These are destroyed at exit before the report handler registered above runs, but disarming
  // leaves the counts alone, so the report still shows what fired.
  static std::vector<std::unique_ptr<ArmedFault>> armed;  // for the whole run
  // The bound includes text.size(), so a trailing comma yields an empty last item, which is
  // refused like any other without an '@'.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const std::size_t sign = item.find('@');
    FaultPoint point{};
    if (sign == std::string::npos || !FaultPointNamed(item.substr(0, sign), point)) {
      why = "VELMORA_FAULT_INJECTION_FOR_TESTS: '" + item + "' is not NAME@PASS with a fault point's name";
      return false;
    }
    char* rest = nullptr;
    // "serial.write@3+" gives nth 3 with rest at the '+', which must be the last character. No
    // digits after the '@' give 0, which the check below refuses.
    const long nth = std::strtol(item.c_str() + sign + 1, &rest, 10);
    const bool always = rest && *rest == '+';
    if (nth < 1 || !rest || (*rest != '\0' && !(always && rest[1] == '\0'))) {
      why = "VELMORA_FAULT_INJECTION_FOR_TESTS: '" + item + "' names no pass (1 for the first)";
      return false;
    }
    armed.push_back(std::make_unique<ArmedFault>(point, nth, always ? -1 : 1));
  }
  return true;
}

}  // namespace velmora
