// velmora-sim: the download core under a deterministic simulation. Each
// seed draws a scenario (rapidcheck generates it: the device's faults, the
// line's cuts and delays, its failures, the time-out, the person's clicks)
// and an interleaving of the threads on a virtual clock, runs the real
// session, download control and reader against the device model, and
// checks what must always hold. A seed may also arm fault points (platform
// calls that fail on purpose: a port's read, a record's write, a thread's
// start); a search prints the share of fault points its seeds reached. A
// failure prints its seed and the command that replays it; --shrink then
// finds the smallest scenario that still fails.
//
//   velmora-sim --seeds A-B              runs seeds A to B
//   velmora-sim --seed N [--trace]       replays seed N (the same trace on every machine)
//   velmora-sim --seed N --shrink        shrinks seed N's failing scenario
//   velmora-sim --minutes M              soaks, from a seed of the clock
//   velmora-sim --budget-seconds S       the regression seeds, then seeds from 1 on, for S seconds (the test suite's run)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidcheck.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/sim/scenario.h"

namespace velmora::sim {
namespace {

rc::Gen<SimulatorOptions> DeviceGen() {
  return rc::gen::exec([] {
    SimulatorOptions o;
    o.serve = true;
    const auto sometimes = [](int oneIn, long low, long high) -> long {
      return *rc::gen::inRange(0, oneIn) == 0 ? *rc::gen::inRange(low, high) : -1L;
    };
    o.resendEvery = static_cast<unsigned>(std::max(0L, sometimes(4, 1, 8)));
    o.corruptEvery = static_cast<unsigned>(std::max(0L, sometimes(4, 2, 10)));
    o.noise = *rc::gen::inRange(0, 3) == 0;
    o.doubleAck = *rc::gen::inRange(0, 6) == 0;
    o.silentAfter = sometimes(8, 0, 12);
    o.hangupAfter = sometimes(8, 0, 12);
    o.nakAfter = sometimes(10, 0, 12);
    o.noiseAfter = sometimes(12, 0, 12);
    o.faultsOnce = *rc::gen::inRange(0, 2) == 0;
    return o;
  });
}

rc::Gen<LineFaults> LineGen() {
  return rc::gen::exec([] {
    LineFaults f;
    f.openFailures = *rc::gen::inRange(0, 8) == 0 ? 1 : 0;
    f.settingsFail = *rc::gen::inRange(0, 20) == 0;
    f.writeFailsFrom = *rc::gen::inRange(0, 10) == 0 ? *rc::gen::inRange(0L, 4000L) : -1L;
    f.hangupAt = *rc::gen::inRange(0, 8) == 0 ? *rc::gen::inRange(0L, 4000L) : -1L;
    f.maxDelayMs = *rc::gen::element(0.0, 0.5, 2.0, 30.0, 300.0);
    f.maxPieces = static_cast<unsigned>(*rc::gen::inRange(1, 5));
    f.latencyMs = *rc::gen::element(0.0, 0.0, 1.0, 16.0, 250.0, 250.0);
    f.finishDelayMs = *rc::gen::element(0.0, 0.0, 0.0, 250.0, 500.0, 1000.0);
    return f;
  });
}

rc::Gen<LinePlan> LinePlanGen() {
  return rc::gen::exec([] {
    LinePlan p;
    p.station = *rc::gen::inRange(0, 3) == 0;
    p.ports = *rc::gen::inRange(1, 4);
    p.boardsPerPort = p.station ? *rc::gen::inRange(1, 4) : 1;
    p.retries = *rc::gen::inRange(0, 3);
    p.hook = *rc::gen::inRange(0, 3) == 0;
    p.hookMs = *rc::gen::element(0, 5, 300, 1500);
    p.hookFailEvery = *rc::gen::element(0, 0, 2, 3);
    p.hookBoundMs = *rc::gen::element(1000, 200);
    p.recordFailAt = *rc::gen::inRange(0, 4) == 0 ? *rc::gen::inRange(0, 6) : -1;
    p.recordMs = *rc::gen::element(0, 0, 1, 20);
    p.stopAtMs = *rc::gen::inRange(0, 3) == 0 || p.station ? *rc::gen::inRange(0, 20000) : -1;
    p.outputCloses = *rc::gen::inRange(0, 4) == 0;
    p.unplugAtMs = *rc::gen::inRange(0, 5) == 0 ? *rc::gen::inRange(0, 6000) : -1;
    // Drawn last, so that the scenarios drawn before these existed stay as they were.
    p.stopAfterStallMs = *rc::gen::inRange(0, 3) == 0 ? *rc::gen::element(0, 0, 1, *rc::gen::inRange(0, 1500)) : -1;
    p.swapInPauseMs = *rc::gen::inRange(0, 3) == 0 ? *rc::gen::element(0, 0, 100, 600) : -1;
    return p;
  });
}

// Platform calls that fail on purpose: now and then a point or two, on an
// early pass or deep into the run (a read or a write mid-transfer).
rc::Gen<std::vector<FaultArm>> FaultsGen() {
  return rc::gen::exec([] {
    std::vector<FaultArm> arms;
    if (*rc::gen::inRange(0, 3) != 0) return arms;
    const int count = *rc::gen::inRange(1, 3);
    for (int i = 0; i < count; ++i) {
      FaultArm arm;
      arm.point = *rc::gen::inRange(0, static_cast<int>(kFaultPointCount));
      arm.nth = *rc::gen::inRange(0, 2) == 0 ? *rc::gen::inRange(1, 4) : *rc::gen::inRange(1, 300);
      arm.always = *rc::gen::inRange(0, 4) == 0;
      arms.push_back(arm);
    }
    return arms;
  });
}

rc::Gen<Scenario> ScenarioGen() {
  return rc::gen::exec([] {
    Scenario s;
    s.frontEnd = *rc::gen::element(FrontEnd::kWindow, FrontEnd::kWindow, FrontEnd::kPage, FrontEnd::kLine,
                                   FrontEnd::kLine);
    s.imageIndex = *rc::gen::inRange(0, kImageCount);
    s.device = *DeviceGen();
    s.line = *LineGen();
    s.timeoutMs = *rc::gen::element(0, 250, 500, 750, 1000, 1500);
    const int clicks = *rc::gen::inRange(0, 5);
    for (int i = 0; i < clicks; ++i) {
      s.clicks.push_back({*rc::gen::element(0, 1, *rc::gen::inRange(0, 50), *rc::gen::inRange(0, 3000))});
    }
    s.closeAfterMs = *rc::gen::inRange(0, 6000);
    if (s.frontEnd == FrontEnd::kLine) {
      s.plan = *LinePlanGen();
      if (s.timeoutMs == 0 && !s.plan.station) s.timeoutMs = 1000;  // else a silent board holds the run to its end
    }
    s.faults = *FaultsGen();  // drawn last, so the draws above stay those of each seed
    return s;
  });
}

constexpr int kGenSize = 100;

std::string g_firmwareFolder;

rc::Shrinkable<Scenario> Draw(std::uint64_t seed) { return ScenarioGen()(rc::Random(seed), kGenSize); }

// The interleaving's seed: fixed for a scenario seed, also while shrinking.
std::uint64_t InterleavingSeed(std::uint64_t seed) { return seed * 0x2545F4914F6CDD1Dull + 1; }

void PrintFailure(std::uint64_t seed, const Scenario& scenario, const RunResult& result) {
  std::printf("FAILED seed %llu: %s\n  %s\n", static_cast<unsigned long long>(seed), result.failure.c_str(),
              Describe(scenario).c_str());
  std::printf("replay: velmora-sim --seed %llu --trace   (smallest failing scenario: --shrink)\n",
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
}

// Runs in a child process, so that a deadlock (which ends the process) counts
// as a failure too. True when the scenario fails.
bool FailsInChild(const Scenario& scenario, std::uint64_t seed) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    const RunResult result = RunScenario(scenario, InterleavingSeed(seed), g_firmwareFolder);
    std::_Exit(result.ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int Shrink(std::uint64_t seed) {
  rc::Shrinkable<Scenario> current = Draw(seed);
  if (!FailsInChild(current.value(), seed)) {
    std::printf("seed %llu passes: nothing to shrink\n", static_cast<unsigned long long>(seed));
    return 0;
  }
  int steps = 0;
  for (bool smaller = true; smaller;) {
    smaller = false;
    auto shrinks = current.shrinks();
    while (auto next = shrinks.next()) {
      if (FailsInChild(next->value(), seed)) {
        current = *next;
        smaller = true;
        ++steps;
        break;
      }
    }
  }
  const RunResult result = RunScenario(current.value(), InterleavingSeed(seed), g_firmwareFolder);
  std::printf("%s", result.trace.c_str());
  std::printf("smallest failing scenario after %d steps:\n", steps);
  PrintFailure(seed, current.value(), result);
  return 1;
}

// Seeds that found a fault once, run first by the suite's budget: each names
// a scenario under the generator above (re-find them when it changes).
struct Regression {
  std::uint64_t seed;
  const char* found;
};
constexpr Regression kRegressions[] = {
    {9, "a stop while a board waits for its next attempt recorded that attempt twice"},
    {112, "a firmware file that could not be opened again left the board's prepared port open"},
    {13, "a board swapped in the pause before its retry: the retry flashed the board swapped in as the first one"},
    {55, "a stop as a stall is recorded: the retry it interrupts has one record, final, and the stall one, retried"},
    {383, "a stall's stop racing the last acknowledgement recorded a completed attempt as no-progress"},
    {2088, "a station's board pulled out while waiting to retry: the retry flashed the next board as this one"},
    {2201, "a stop racing the last acknowledgement recorded a completed board as interrupted"},
    {9828, "a board plugged in while the command before an attempt ran, as a power cycle does, failed the check"},
    {9832, "a repaint that began waiting after STOP let the waiting calls go held STOP to its 200 ms bound"},
};

struct RangeStats {
  std::uint64_t seeds = 0;
  double virtualMs = 0;
  bool reached[kFaultPointCount] = {};
  bool fired[kFaultPointCount] = {};
  void Add(const FaultReport& report) {
    for (std::size_t i = 0; i < kFaultPointCount; ++i) {
      reached[i] = reached[i] || report.reached[i] > 0;
      fired[i] = fired[i] || report.fired[i] > 0;
    }
  }
};

// The share of fault points the seeds reached, and which fired: a figure
// for the person who reads the run, not a property.
void PrintFaultShare(const RangeStats& stats) {
  std::size_t reached = 0, fired = 0;
  std::string firedNames, unreached;
  for (std::size_t i = 0; i < kFaultPointCount; ++i) {
    reached += stats.reached[i] ? 1 : 0;
    fired += stats.fired[i] ? 1 : 0;
    if (stats.fired[i]) firedNames += std::string(" ") + kFaultPoints[i].name;
    if (!stats.reached[i]) unreached += std::string(" ") + kFaultPoints[i].name;
  }
  std::printf("fault points reached: %zu of %zu (%.0f%%), fired: %zu\n  fired:%s\n  never reached:%s\n", reached,
              kFaultPointCount, 100.0 * static_cast<double>(reached) / kFaultPointCount, fired,
              firedNames.empty() ? " none" : firedNames.c_str(), unreached.empty() ? " none" : unreached.c_str());
}

int RunSeeds(std::uint64_t first, std::uint64_t last, std::chrono::steady_clock::time_point deadline,
             RangeStats& stats);

int RunRegressions(RangeStats& stats) {
  for (const Regression& regression : kRegressions) {
    if (const int code = RunSeeds(regression.seed, regression.seed, std::chrono::steady_clock::time_point::max(), stats)) {
      std::printf("  (it found once: %s)\n", regression.found);
      return code;
    }
  }
  return 0;
}

// Runs seeds from first on until last or until the clock passes deadline.
// Returns the failing seed's exit code, or 0.
int RunSeeds(std::uint64_t first, std::uint64_t last, std::chrono::steady_clock::time_point deadline,
             RangeStats& stats) {
  for (std::uint64_t seed = first; seed <= last && std::chrono::steady_clock::now() < deadline; ++seed) {
    const rc::Shrinkable<Scenario> drawn = Draw(seed);
    const Scenario scenario = drawn.value();
    SetDeadlockHandler([seed, scenario](const std::string&) {
      std::fprintf(stderr, "FAILED seed %llu: deadlock or stuck\n  %s\nreplay: velmora-sim --seed %llu --trace\n",
                   static_cast<unsigned long long>(seed), Describe(scenario).c_str(),
                   static_cast<unsigned long long>(seed));
    });
    const RunResult result = RunScenario(scenario, InterleavingSeed(seed), g_firmwareFolder);
    ++stats.seeds;
    stats.virtualMs += result.virtualMs;
    stats.Add(result.faults);
    if (!result.ok) {
      PrintFailure(seed, scenario, result);
      return 1;
    }
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: velmora-sim --seeds A-B | --seed N [--trace | --shrink] | --minutes M | --budget-seconds S\n");
  return 2;
}

}  // namespace
}  // namespace velmora::sim

int main(int argc, char** argv) {
  using namespace velmora::sim;
  using Clock = std::chrono::steady_clock;
  char folder[] = "/tmp/velmora-sim-XXXXXX";
  if (!::mkdtemp(folder)) return 3;
  g_firmwareFolder = folder;
  if (!PrepareFirmware(g_firmwareFolder)) return 3;
  std::string mode = argc > 1 ? argv[1] : "";
  const std::string value = argc > 2 ? argv[2] : "";
  const std::string extra = argc > 3 ? argv[3] : "";
  const auto started = Clock::now();
  RangeStats stats;
  int code = 0;
  if (mode == "--seed" && !value.empty()) {
    const std::uint64_t seed = std::strtoull(value.c_str(), nullptr, 10);
    if (extra == "--shrink") {
      code = Shrink(seed);
    } else {
      const Scenario scenario = Draw(seed).value();
      SetDeadlockHandler([](const std::string&) {});
      const RunResult result = RunScenario(scenario, InterleavingSeed(seed), g_firmwareFolder);
      if (extra == "--trace") {
        std::printf("%s  %s\n%s", value.c_str(), Describe(scenario).c_str(), result.trace.c_str());
        std::printf("fault points:\n%s", result.faults.Text().c_str());
      }
      if (!result.ok) PrintFailure(seed, scenario, result);
      else std::printf("seed %s holds\n", value.c_str());
      code = result.ok ? 0 : 1;
    }
  } else if (mode == "--seeds" && value.find('-') != std::string::npos) {
    const std::uint64_t first = std::strtoull(value.c_str(), nullptr, 10);
    const std::uint64_t last = std::strtoull(value.c_str() + value.find('-') + 1, nullptr, 10);
    code = RunSeeds(first, last, Clock::time_point::max(), stats);
  } else if ((mode == "--minutes" || mode == "--budget-seconds") && !value.empty()) {
    const double seconds = std::strtod(value.c_str(), nullptr) * (mode == "--minutes" ? 60 : 1);
    const std::uint64_t first =
        mode == "--minutes" ? static_cast<std::uint64_t>(started.time_since_epoch().count()) % 1000000000ull : 1;
    if (mode == "--budget-seconds") code = RunRegressions(stats);
    const auto deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (code == 0) code = RunSeeds(first, UINT64_MAX, deadline, stats);
    std::printf("first seed %llu\n", static_cast<unsigned long long>(first));
  } else {
    code = Usage();
  }
  if (stats.seeds > 0) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%llu seeds in %.1f s (%.0f seeds per second, %.0f s of virtual time)\n",
                static_cast<unsigned long long>(stats.seeds), seconds, stats.seeds / seconds,
                stats.virtualMs / 1000);
    PrintFaultShare(stats);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return code;
}
