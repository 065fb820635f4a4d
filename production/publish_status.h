#pragma once
// A station's status for the line, as one more face of the run's display:
// {schema, station, instance, state, since, time, firmware {name, sha256}, counts {ok,
// failed, total}, slots [{slot, state}], last {slot, result, time}} (last:
// the board that ended last, or null, so that a view that starts later
// shows it too). It is handed on when the run
// starts, when a board ends, and at most once a second while boards write;
// the publisher keeps it retained on the broker, where a later subscriber
// finds it. Slots are the ports for now. The run's thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/json_text.h"
#include "production/clock.h"
#include "production/flash_display.h"

namespace velmora::production {

class StatusWatcher final : public FlashDisplay {
 public:
  using Send = std::function<void(const std::string& status)>;

  // instance: this run's own id, in every status (and the will), so that two
  // stations that were given one name are told apart.
  StatusWatcher(std::string station, FirmwareIdentity firmware, const Clock& clock, Send send,
                std::string instance = {});

  // The status with state "offline" at a clean end: the counts so far.
  std::string Offline() const;
  // The broker's last will, set once as the station connects: "offline",
  // with counts null, since the broker cannot know them when it sends it.
  std::string Will() const;
  // The status now, as last handed on.
  std::string Online() const;

  void Header(const std::vector<std::string>& ports, bool everyNewPort) override;
  void BoardStarted(const std::string& port) override;
  void BoardRunning(const std::string& port) override;
  void Tick(const std::vector<RunningBoard>& boards) override;
  void BoardEnded(const BoardResult& result) override;
  void Counts(const BoardCounts&) override {}  // counted from the boards' ends, in every mode
  void Note(const std::string&) override {}
  void Summary(const std::vector<BoardResult>&, bool) override {}
  bool OutputClosed() const override { return false; }

  static constexpr auto kMinInterval = std::chrono::seconds(1);

 private:
  Json Status(const char* state) const;
  void SendNow();
  void SetSlot(const std::string& port, const std::string& state);

  const std::string station_;
  const std::string instance_;
  const FirmwareIdentity firmware_;
  const Clock& clock_;
  const Send send_;
  BoardCounts counts_;
  std::vector<std::pair<std::string, std::string>> slots_;  // port, state: in the order they came
  std::string since_;  // when the run started
  Json last_;  // the board that ended last, or null
  bool changed_ = false;
  TimePoint sentAt_{};
};

}  // namespace velmora::production
