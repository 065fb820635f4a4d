#pragma once
// What a production run shows, behind one interface with three faces: a
// terminal (one progress line per board, redrawn in place), a log (plain
// lines, each prefixed by its port, a line per tenth) and JSON Lines for
// scripts (human text then goes to standard error). The run's thread only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "production/board.h"
#include "production/board_counts.h"
#include "production/firmware_identity.h"

namespace velmora::production {

enum class OutputMode { kTerminal, kPlain, kJson };

// A board whose download runs, as the display draws it.
struct RunningBoard {
  std::string port;
  BoardProgress progress;
};

class FlashDisplay {
 public:
  virtual ~FlashDisplay() = default;
  // The run's first line: the file, its size and the ports (or, for a
  // station watching every USB port, that).
  virtual void Header(const std::vector<std::string>& ports, bool everyNewPort) = 0;
  // A board's first attempt starts: its port is being set up.
  virtual void BoardStarted(const std::string& port) = 0;
  // The board's port is open and its download runs.
  virtual void BoardRunning(const std::string& port) = 0;
  // Redraws, or prints what changed; a few times a second.
  virtual void Tick(const std::vector<RunningBoard>& boards) = 0;
  // A board's end, or that of a port whose board never came (stopped while waiting).
  virtual void BoardEnded(const BoardResult& result) = 0;
  // A station's boards so far, after each one ends (and once as it starts).
  virtual void Counts(const BoardCounts& counts) = 0;
  // A remark or an error line for a person, on standard error.
  virtual void Note(const std::string& text) = 0;
  // The end of the run: the results (JSON) and, when asked, the table.
  virtual void Summary(const std::vector<BoardResult>& results, bool table) = 0;
  // Standard output went away (a closed pipe): the run should stop.
  virtual bool OutputClosed() const = 0;
};

std::unique_ptr<FlashDisplay> MakeFlashDisplay(OutputMode mode, FirmwareIdentity firmware);
// display, ringing the terminal's bell once for a board done, three times for
// one failed, on standard error (the caller wraps only when that is a terminal).
std::unique_ptr<FlashDisplay> WithBell(std::unique_ptr<FlashDisplay> display);
// display, with every call also made, in order, on each watcher (a page, a
// publisher); the watchers are the caller's and must outlive the result.
// Only display's closed output stops the run.
std::unique_ptr<FlashDisplay> WithWatchers(std::unique_ptr<FlashDisplay> display,
                                           std::vector<FlashDisplay*> watchers);

}  // namespace velmora::production
