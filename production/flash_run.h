#pragma once
// A production run: the ports to flash, the board on each, and the run's
// life. Each tick it starts boards on ports that appeared, notices ends, and
// in station mode finds boards unplugged or swapped; a stop from outside
// ends every board cleanly. The clock, the ports' presence and the port
// objects are the setup's and the presence's, so tests drive a run in
// milliseconds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "production/board.h"
#include "production/flash_display.h"
#include "production/port_presence.h"
#include "production/wakeup.h"

namespace velmora::production {

struct RunOptions {
  bool wait = false;      // a named port that does not exist yet is waited for
  bool station = false;   // flash every board as it appears, until stopped
  bool allPorts = false;  // with station: any new USB port is a place for boards
};

// A stop from outside: a signal, a closed output.
struct RunStop {
  enum class Kind { kSignal, kOutputClosed };
  int exitCode = 0;  // 0: no stop
  Kind kind = Kind::kSignal;
  std::string what;  // "interrupted (Ctrl-C)"
  // The reason word of the boards it ends.
  const char* Reason() const { return kind == Kind::kSignal ? "interrupted" : "output-closed"; }
};

class FlashRun {
 public:
  static constexpr auto kTick = std::chrono::milliseconds(250);

  FlashRun(RunOptions options, const BoardSetup& setup, FlashDisplay& display, PortPresence& presence,
           Wakeup& wake);

  // A port of the run, in the order given; started at once unless the run waits for ports to appear.
  void AddPort(const std::string& port);
  // Ticks until every board ended (a station: until a stop), waiting between
  // ticks with waitTick; takeStop is asked each tick. Returns the run's exit code.
  int Run(const std::function<RunStop()>& takeStop, const std::function<void()>& waitTick);
  // Asked before a board starts on a port that is there: false holds the
  // board (asked again each tick), as a station does until a scan arrives.
  void SetStartGate(std::function<bool(const std::string& port)> mayStart) { mayStart_ = std::move(mayStart); }
  // One tick.
  void Step();
  // Ends every board and every port still awaited.
  void Stop(const RunStop& stop);

  bool AllDone() const;
  // In the order the ports were given (in station mode: as the boards ended,
  // the last kKeptResults of them: a station runs for days, its counts say
  // how many there were).
  std::vector<BoardResult> Results() const;
  static constexpr std::size_t kKeptResults = 100;
  // 0 when every board completed, else the exit code of the first failed port in the order given.
  int ExitCode() const;

 private:
  // One port of the run and the board on it, if any.
  struct Slot {
    enum class State { kWaitingToAppear, kRunning, kWaitingToGo, kDone };
    std::string port;
    State state = State::kWaitingToAppear;
    std::unique_ptr<Board> board;
    bool seen = false;     // present at the last tick
    std::string instance;  // the device there when its board started (PortPresence::Instance)
    std::string serial;    // the USB serial of its board when it started; empty: unknown
    bool pausing = false;  // its board waits for its next attempt, and instance is the device then
  };

  void StepSlot(Slot& slot);
  void StartBoard(Slot& slot);
  bool Replaced(const Slot& slot);
  // Why the board on slot is no longer the one that failed its last
  // attempt, or empty: the retry would flash another board as this one.
  std::string NotTheSameBoard(Slot& slot);
  void EndAsAnotherBoard(Slot& slot, const std::string& why);
  void EndBoard(Slot& slot);
  void AddNewPorts();
  std::vector<RunningBoard> RunningBoards() const;

  const RunOptions options_;
  const BoardSetup& setup_;
  FlashDisplay& display_;
  PortPresence& presence_;
  Wakeup& wake_;
  std::vector<Slot> slots_;
  std::vector<BoardResult> results_;
  std::optional<BoardResult> firstFailure_;  // a station's, for its exit code once its result is no longer kept
  BoardCounts counts_;  // a station's boards so far
  bool stationStarted_ = false;
  bool firstStep_ = true;  // ports present as the run starts are opened at once
  std::function<bool(const std::string& port)> mayStart_;
};

}  // namespace velmora::production
