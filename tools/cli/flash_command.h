#pragma once
// velmora-cli flash's run, which velmora-cli station runs too, with what it
// adds: its display beside the terminal's, a gate before each board, each
// board's label in the record, and stops asked between ticks.

#include <string>

#include "production/flash_run.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_options.h"

namespace velmora::cli {

class RunWatcher {
 public:
  virtual ~RunWatcher() = default;
  // Once the image is loaded and the record opened, before any port is
  // touched; the exit code (the error printed) when the run cannot go on.
  virtual ExitNow Begin(const FlashOptions& options, const production::FirmwareIdentity& firmware,
                        production::Wakeup& wake) = 0;
  // The display that watches the run beside the command's own.
  virtual production::FlashDisplay& Display() = 0;
  // Whether a board may start on port now (see FlashRun::SetStartGate).
  virtual bool MayStart(const std::string& port) = 0;
  // The label the record gives the board on port; empty: the run's.
  virtual std::string LabelOf(const std::string& port) = 0;
  // On the run's thread between two ticks.
  virtual void BetweenTicks(production::FlashRun& run) = 0;
  // After the summary.
  virtual void End() = 0;
};

// Parses args into options (as given: a station sets stationCommand) and
// runs; watcher may be null. Returns the exit code.
int RunFlashCommand(const Args& args, FlashOptions options, RunWatcher* watcher);

}  // namespace velmora::cli
