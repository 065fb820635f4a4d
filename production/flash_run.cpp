#include "production/flash_run.h"

#include <algorithm>

#include "download/port_factory.h"
#include "production/exit_codes.h"

namespace velmora::production {

FlashRun::FlashRun(RunOptions options, const BoardSetup& setup, FlashDisplay& display, PortPresence& presence,
                   Wakeup& wake)
    : options_(options), setup_(setup), display_(display), presence_(presence), wake_(wake) {}

void FlashRun::AddPort(const std::string& port) {
  slots_.push_back({port, Slot::State::kWaitingToAppear, nullptr, false, {}});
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
      // A station's board pulled out while it waits for its next attempt
      // ends there: the retry would flash the next board plugged in and
      // record it as this one's.
      if (options_.station && slot.board->WaitingToRetry() && !presence_.Present(slot.port)) {
        slot.board->Abort(PortFailureReason(PortErrorKind::kGone),
                          slot.port + ": the board was unplugged before its next attempt", kExitPortError);
        EndBoard(slot);
      } else if (slot.board->Update()) {
        EndBoard(slot);
      } else if (slot.board->TakeBegan()) {
        display_.BoardRunning(slot.port);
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
  slot.board = std::make_unique<Board>(slot.port, setup_, wake_);
  slot.state = Slot::State::kRunning;
  display_.BoardStarted(slot.port);
  if (!slot.board->Start()) EndBoard(slot);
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
      slots_.push_back({port, stationStarted_ ? Slot::State::kWaitingToAppear : Slot::State::kWaitingToGo, nullptr,
                        false, presence_.Instance(port)});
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
