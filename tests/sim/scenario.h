#pragma once
// One run of the simulation: what the device, the line and the person do,
// drawn from a seed, and what the run must hold afterwards.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_points.h"
#include "platform/sim/sim_line.h"
#include "tools/simulator/device_model.h"

namespace velmora::sim {

enum class FrontEnd : int {
  kWindow,  // the windows' and the production line's download control, with its reader thread
  kPage,    // the page: the session on one thread, reads cut as a stream
  kLine,    // the production line: a FlashRun of Boards, each with its port set-up and reader
};

// What the production line's run does beside the device and the line.
struct LinePlan {
  bool station = false;     // flash every board as it comes, until stopped
  int ports = 1;            // boards flashed at once, one on each port
  int boardsPerPort = 1;    // a station: boards plugged one after another on each port
  int retries = 0;
  bool hook = false;        // a command before each attempt
  int hookMs = 0;           // how long each run of it takes
  int hookFailEvery = 0;    // every n-th run of it fails (0: none)
  int hookBoundMs = 1000;   // its own bound
  int recordFailAt = -1;    // the n-th record write (from 0) fails; -1: none
  int recordMs = 0;         // each record write takes this long
  int stopAtMs = -1;        // a signal (or the output closing) at this time; -1: none
  bool outputCloses = false;
  int unplugAtMs = -1;      // port 0's board is pulled out at this time; -1: never
  // A stop this long after the first attempt that stalled is recorded (the
  // stop racing the stall's retry); -1: none.
  int stopAfterStallMs = -1;
  // A board whose attempt failed is swapped for another in the pause before
  // its retry: pulled out, and the next one plugged in this long after
  // (0: between two looks of the run); -1: never.
  int swapInPauseMs = -1;
};

// A fault point armed for the run: it fires on its nth pass (and on every
// pass after it when always).
struct FaultArm {
  int point = 0;  // into kFaultPoints
  int nth = 1;
  bool always = false;
};

struct Click {
  int afterMs = 0;  // after the previous click (or the first START)
};

struct Scenario {
  FrontEnd frontEnd = FrontEnd::kWindow;
  int imageIndex = 0;  // into the sizes the simulation loads
  SimulatorOptions device;
  LineFaults line;
  int timeoutMs = 0;           // the stall time-out; 0: none
  std::vector<Click> clicks;   // START/STOP after the first START
  int closeAfterMs = 0;        // the window is closed this long after the last click
  LinePlan plan;               // kLine only
  std::vector<FaultArm> faults;
};

// The payload lengths of the images the simulation flashes.
inline constexpr int kImageCount = 5;

std::string Describe(const Scenario& scenario);

struct RunResult {
  bool ok = true;
  std::string failure;  // the first property that did not hold
  std::string trace;    // every event, one a line
  double virtualMs = 0;
  FaultReport faults;   // which fault points the run reached and which fired
};

// Runs scenario with the interleaving seed picks. Exits the process with
// the trace when every thread waits and nothing is pending (a deadlock).
RunResult RunScenario(const Scenario& scenario, std::uint64_t seed, const std::string& firmwareFolder);

// Called before the process ends on a deadlock (to print how to replay it).
void SetDeadlockHandler(std::function<void(const std::string&)> handler);

// Writes the firmware files RunScenario opens into folder.
bool PrepareFirmware(const std::string& folder);

}  // namespace velmora::sim
