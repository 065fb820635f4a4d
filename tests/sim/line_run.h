#pragma once
// The production line under the simulation: a FlashRun (plain or station)
// of Boards on simulated lines, with the hook, the record, signals and
// boards pulled out as the scenario draws them, and the checks that must
// hold for the line.

#include "tests/sim/checks.h"
#include "tests/sim/scenario.h"

namespace velmora::sim {

void RunLine(const Scenario& scenario, Scheduler& scheduler, const LoadedImage& loaded, Verdict& verdict);

}  // namespace velmora::sim
