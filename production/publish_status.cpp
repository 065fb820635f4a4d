/*
 * Builds a station's status as JSON and passes it to send_ as the run's display events arrive.
 * Header and BoardEnded send at once, while BoardStarted and BoardRunning only change a slot and
 * leave the sending to a later Tick. SetSlot sets changed_ and SendNow clears it, which is how
 * Tick knows whether there is anything new.
 */
#include "production/publish_status.h"

#include "production/production_record.h"

namespace velmora::production {

StatusWatcher::StatusWatcher(std::string station, FirmwareIdentity firmware, const Clock& clock, Send send,
                             std::string instance)
    : station_(std::move(station)),
      instance_(std::move(instance)),
      firmware_(std::move(firmware)),
      clock_(clock),
      send_(std::move(send)),
      since_(ProductionRecord::UtcNow()) {}

// Online keeps the run's start as since, while offline takes the moment of the call, as that is
// when the state changes.
Json StatusWatcher::Status(const char* state) const {
  Json slots = Json::array();
  for (const auto& [slot, slotState] : slots_) slots.push_back({{"slot", slot}, {"state", slotState}});
  Json status = {{"schema", 1},
          {"station", station_},
          {"state", state},
          {"since", std::string(state) == "online" ? Json(since_) : Json(ProductionRecord::UtcNow())},
          {"time", ProductionRecord::UtcNow()},
          {"firmware", {{"name", firmware_.name}, {"sha256", firmware_.sha256}}},
          {"counts", {{"ok", counts_.ok}, {"failed", counts_.failed}, {"total", counts_.ok + counts_.failed}}},
          {"slots", slots},
          {"last", last_}};
  if (!instance_.empty()) status["instance"] = instance_;
  return status;
}

std::string StatusWatcher::Online() const { return JsonText(Status("online")); }
std::string StatusWatcher::Offline() const { return JsonText(Status("offline")); }

std::string StatusWatcher::Will() const {
  // Starts from the full offline status, so the firmware and any instance stay in it.
  Json will = Status("offline");
  will["counts"] = nullptr;
  will["slots"] = Json::array();
  will["last"] = nullptr;
  // The broker sends it when the station vanishes, a time nobody knows now.
  will["since"] = nullptr;
  will["time"] = nullptr;
  return JsonText(will);
}

void StatusWatcher::SendNow() {
  changed_ = false;
  sentAt_ = clock_.Now();
  send_(Online());
}

void StatusWatcher::SetSlot(const std::string& port, const std::string& state) {
  changed_ = true;
  for (auto& slot : slots_) {
    if (slot.first == port) {
      slot.second = state;
      return;
    }
  }
  slots_.emplace_back(port, state);
}

void StatusWatcher::Header(const std::vector<std::string>& ports, bool) {
  for (const std::string& port : ports) SetSlot(port, "waiting");
  SendNow();
}

void StatusWatcher::BoardStarted(const std::string& port) { SetSlot(port, "starting"); }
void StatusWatcher::BoardRunning(const std::string& port) { SetSlot(port, "writing"); }

void StatusWatcher::Tick(const std::vector<RunningBoard>&) {
  // A change that comes 0.4 s after the last send stays marked and goes out with the first Tick at
  // 1 s or later.
  if (changed_ && clock_.Now() - sentAt_ >= kMinInterval) SendNow();
}

void StatusWatcher::BoardEnded(const BoardResult& result) {
  // Counts, last and the slot are all updated before SendNow, so one status shows the whole
  // result.
  counts_.Add(result.ok);
  last_ = {{"slot", result.port}, {"result", result.reason}, {"time", ProductionRecord::UtcNow()}};
  SetSlot(result.port, result.ok ? "done" : "failed");
  SendNow();
}

}  // namespace velmora::production
