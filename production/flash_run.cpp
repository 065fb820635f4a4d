#include "production/flash_run.h"

#include <algorithm>

#include "download/port_factory.h"
#include "production/exit_codes.h"

namespace velmora::production {

FlashRun::FlashRun(RunOptions options, const BoardSetup& setup, FlashDisplay& display, PortPresence& presence,
                   Wakeup& wake)
    : options_(options), setup_(setup), display_(display), presence_(presence), wake_(wake) {}

void FlashRun::AddPort(const std::string& port) {
  Slot slot;
  slot.port = port;
  slots_.push_back(std::move(slot));
  if (!options_.wait && !options_.station) StartBoard(slots_.back());
}

int FlashRun::Run(const std::function<RunStop()>& takeStop, const std::function<void()>& waitTick) {
  int stopCode = kExitOk;
  if (options_.station) display_.Counts(counts_);
  for (;;) {
    Step();
    if (AllDone() && !options_.station) break;
    if (const RunStop stop = takeStop(); stop.exitCode != 0) {
      Stop(stop);
      // A station ends with a signal by design, and a closed output ends
      // the boards it stops: their results tell how the run went.
      if (!options_.station && stop.kind == RunStop::Kind::kSignal) stopCode = stop.exitCode;
      break;
    }
    waitTick();
  }
  display_.Tick({});
  const int boardsCode = ExitCode();
  return boardsCode != kExitOk ? boardsCode : stopCode;
}

void FlashRun::Step() {
  if (options_.station && options_.allPorts) AddNewPorts();
  for (Slot& slot : slots_) StepSlot(slot);
  firstStep_ = false;
  display_.Tick(RunningBoards());
}

void FlashRun::StepSlot(Slot& slot) {
  switch (slot.state) {
    case Slot::State::kWaitingToAppear:
      // A device that just appeared gets its group and mode from udev a
      // moment later: it is opened once it has been there for a tick.
      if (!presence_.Present(slot.port)) {
        slot.seen = false;
      } else if (slot.seen || firstStep_) {
        if (!mayStart_ || mayStart_(slot.port)) {
          StartBoard(slot);
        } else {
          slot.seen = true;  // held: asked again at the next tick
        }
      } else {
        slot.seen = true;
      }
      break;
    case Slot::State::kRunning:
      // A board pulled out or swapped while it waits for its next attempt
      // ends there: the retry would flash the next board plugged in and
      // record it as this one's.
      if (const std::string why = NotTheSameBoard(slot); !why.empty()) {
        EndAsAnotherBoard(slot, why);
      } else if (slot.board->Update()) {
        EndBoard(slot);
      } else if (slot.board->WaitingToRetry() && !slot.pausing) {
        NotTheSameBoard(slot);  // the pause begins: the device there now is the one that failed
      } else if (slot.board->TakeBegan()) {
        // A board swapped while the command before the attempt ran: its
        // adapter's serial says so as its download begins.
        if (const std::string serial = presence_.UsbSerial(slot.port);
            !serial.empty() && !slot.serial.empty() && serial != slot.serial) {
          EndAsAnotherBoard(slot, slot.port + ": another board (USB serial " + serial + ") in place of the one " +
                                      "it started with (" + slot.serial + ")");
        } else {
          display_.BoardRunning(slot.port);
        }
      }
      break;
    case Slot::State::kWaitingToGo:
      if (!presence_.Present(slot.port)) {
        slot.state = Slot::State::kWaitingToAppear;
        if (stationStarted_ || !options_.allPorts) display_.Note(slot.port + ": unplugged; waiting for the next board");
      } else if (Replaced(slot)) {
        // Unplugged and another board plugged in between two looks: a new device there.
        slot.state = Slot::State::kWaitingToAppear;
        slot.seen = true;
        display_.Note(slot.port + ": a new board in place of the last one");
      }
      break;
    case Slot::State::kDone:
      break;
  }
}

void FlashRun::Stop(const RunStop& stop) {
  for (Slot& slot : slots_) {
    if (slot.state == Slot::State::kWaitingToAppear && !options_.station) {
      BoardResult never;
      never.port = slot.port;
      never.reason = stop.Reason();
      never.message = stop.what + " while waiting for " + slot.port + " to appear";
      never.exitCode = stop.exitCode;
      display_.BoardEnded(never);
      results_.push_back(never);
      slot.state = Slot::State::kDone;
    }
    if (slot.state != Slot::State::kRunning) continue;
    const std::string undone = slot.board->PortOpened()
                                   ? "download stopped, DTR dropped and " + slot.port + " released"
                                   : "stopped before " + slot.port + " was opened";
    slot.board->Abort(stop.Reason(), stop.what + ": " + undone, stop.exitCode);
    EndBoard(slot);
  }
}

bool FlashRun::AllDone() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == Slot::State::kDone; });
}

std::vector<BoardResult> FlashRun::Results() const {
  if (options_.station) return results_;
  std::vector<BoardResult> ordered;
  for (const Slot& slot : slots_) {
    for (const BoardResult& result : results_) {
      if (result.port == slot.port) ordered.push_back(result);
    }
  }
  return ordered;
}

int FlashRun::ExitCode() const {
  if (firstFailure_) return firstFailure_->exitCode;
  for (const BoardResult& result : Results()) {
    if (!result.ok) return result.exitCode;
  }
  return kExitOk;
}

void FlashRun::StartBoard(Slot& slot) {
  slot.instance = presence_.Instance(slot.port);
  slot.serial = presence_.UsbSerial(slot.port);
  slot.pausing = false;
  slot.board = std::make_unique<Board>(slot.port, setup_, wake_);
  slot.state = Slot::State::kRunning;
  display_.BoardStarted(slot.port);
  if (!slot.board->Start()) EndBoard(slot);
}

// Nothing of the run touches the port during the pause before a retry, so
// any change there is a person's: the port gone (unplugged, perhaps already
// replaced), another USB serial, or, when the adapter has none, another
// device node (the port went away and came back between two looks). A
// power cycle by the command before each attempt happens during the
// attempt's set-up, not in the pause: the device found when the pause
// begins is the one the next attempt must find. With a USB serial, the
// same serial is the same board even on a new device node.
std::string FlashRun::NotTheSameBoard(Slot& slot) {
  if (!slot.board->WaitingToRetry() || IsNetworkPortName(slot.port)) {
    slot.pausing = false;
    return {};
  }
  const std::string unplugged = slot.port + ": the board was unplugged before its next attempt";
  // A run that watches its ports asks whether the port is there; a plain
  // run looks only at what needs no opening (the device node, the serial).
  if ((options_.station || options_.wait) && !presence_.Present(slot.port)) return unplugged;
  const std::string serial = presence_.UsbSerial(slot.port);
  if (!serial.empty() && !slot.serial.empty() && serial != slot.serial) {
    return slot.port + ": another board (USB serial " + serial + ") in place of the one that failed (" + slot.serial +
           ") before its next attempt";
  }
  const std::string instance = presence_.Instance(slot.port);
  if (!slot.pausing) {
    slot.pausing = true;
    slot.instance = instance;
    return {};
  }
  if (instance != slot.instance && (serial.empty() || slot.serial.empty())) {
    if (instance.empty()) return unplugged;
    return slot.port + ": the port went away and came back before the next attempt; the board there is taken " +
           "for a new one";
  }
  slot.instance = instance;
  return {};
}

// The failed board ends as lost; a station flashes the board now there as
// one of its own (a new scan, a new record), once it may start.
void FlashRun::EndAsAnotherBoard(Slot& slot, const std::string& why) {
  slot.board->Abort(PortFailureReason(PortErrorKind::kGone), why, kExitPortError);
  EndBoard(slot);
  slot.pausing = false;
  if (slot.state == Slot::State::kWaitingToGo && presence_.Present(slot.port)) {
    slot.state = Slot::State::kWaitingToAppear;
    slot.seen = true;
    display_.Note(slot.port + ": a new board in place of the last one");
  }
}

bool FlashRun::Replaced(const Slot& slot) {
  const std::string now = presence_.Instance(slot.port);
  return !now.empty() && !slot.instance.empty() && now != slot.instance;
}

void FlashRun::EndBoard(Slot& slot) {
  display_.BoardEnded(slot.board->Result());
  results_.push_back(slot.board->Result());
  if (options_.station) {
    if (!slot.board->Result().ok && !firstFailure_) firstFailure_ = slot.board->Result();
    if (results_.size() > kKeptResults) results_.erase(results_.begin());
    counts_.Add(slot.board->Result().ok);
    display_.Counts(counts_);
  }
  slot.board.reset();
  // In station mode the next board on this port is flashed once this one is unplugged.
  slot.state = options_.station && !IsNetworkPortName(slot.port) ? Slot::State::kWaitingToGo : Slot::State::kDone;
}

void FlashRun::AddNewPorts() {
  for (const std::string& port : presence_.UsbPorts()) {
    const bool known = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.port == port; });
    // A port present when the station started is not a new board: it waits until it is unplugged first.
    if (!known) {
      Slot slot;
      slot.port = port;
      slot.state = stationStarted_ ? Slot::State::kWaitingToAppear : Slot::State::kWaitingToGo;
      slot.instance = presence_.Instance(port);
      slots_.push_back(std::move(slot));
    }
  }
  stationStarted_ = true;
}

std::vector<RunningBoard> FlashRun::RunningBoards() const {
  std::vector<RunningBoard> boards;
  for (const Slot& slot : slots_) {
    if (slot.board && slot.board->Running()) boards.push_back({slot.port, slot.board->Progress()});
  }
  return boards;
}

}  // namespace velmora::production
